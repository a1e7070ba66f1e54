/*
 * Boils each weather source down to single daily figures for one station's climate day. `gather`
 * fixes the day's window, then takes the service, the models, the ensembles and the climatology in
 * turn, using small helpers that skip non-finite values and return none when too little is left. A
 * source without usable data therefore adds no input instead of a misleading number. Every input
 * pushed must be followed by its origin, because the two lists are matched by position alone.
 */
#include "engine/scanners/weather/inputs.hpp"

#include <algorithm>
#include <cmath>

namespace moonwake::engine::weather {

namespace sw = sources::weather;

std::optional<double> interval_max(const std::vector<sw::Interval>& values, Window window, double coverage) {
  std::optional<double> best;
  std::chrono::nanoseconds covered{0};
  for (const auto& v : values) {
    Time end = v.start + v.duration;
    if (end <= window.start || v.start >= window.end || !std::isfinite(v.value_f)) continue;
    // Only the part inside the window counts towards coverage, though the interval's whole value
    // competes for the maximum. Six hours of which two precede the window add four. The sum
    // presumes that intervals do not overlap one another.
    covered += std::min(end, window.end) - std::max(v.start, window.start);
    best = best ? std::max(*best, v.value_f) : v.value_f;
  }
  // A 24-hour window at 0.75 needs 18 hours covered. The test on `best` still matters at zero
  // coverage, where the duration test cannot fail.
  if (!best || covered < std::chrono::duration_cast<std::chrono::nanoseconds>((window.end - window.start) * coverage)) {
    return std::nullopt;
  }
  return best;
}

namespace {

// The daytime period high of the day: the period whose middle falls in the climate day.
std::optional<double> period_high(const std::vector<sw::Interval>& values, Window window) {
  std::optional<double> best;
  for (const auto& v : values) {
    // Judging by the middle gives a period to one day only: 19:00 to 07:00 has its middle at 01:00
    // and so counts for the later day, although it overlaps both.
    Time middle = v.start + v.duration / 2;
    if (middle < window.start || middle >= window.end || !std::isfinite(v.value_f)) continue;
    best = best ? std::max(*best, v.value_f) : v.value_f;
  }
  return best;
}

std::optional<double> interval_min(const std::vector<sw::Interval>& values, Window window) {
  std::optional<double> best;
  for (const auto& v : values) {
    if (v.start + v.duration <= window.start || v.start >= window.end || !std::isfinite(v.value_f)) continue;
    best = best ? std::min(*best, v.value_f) : v.value_f;
  }
  return best;
}

// Returns a reference to one of its arguments, so both must outlive its use. An id without a
// listed name stands for itself.
const std::string& name_of(const std::vector<sw::NamedModel>& names, const std::string& id) {
  for (const auto& n : names) {
    if (n.id == id) return n.name;
  }
  return id;
}

template <class T>
const T* city_data(const std::shared_ptr<const sw::PerCity<T>>& per_city, const std::string& key,
                   const std::string& source, std::vector<SourceError>& errors) {
  // Error and data are looked up separately: a city can have both, and then the error is recorded
  // while the data is still used.
  if (!per_city) return nullptr;
  if (auto e = per_city->error.find(key); e != per_city->error.end()) errors.push_back({source, e->second});
  auto d = per_city->data.find(key);
  return d == per_city->data.end() ? nullptr : &d->second;
}

}  // namespace

std::optional<double> hourly_max(const std::vector<Time>& times, const std::vector<double>& values, Window window,
                                 std::size_t least) {
  std::optional<double> best;
  std::size_t n = 0;
  for (std::size_t i = 0; i < times.size() && i < values.size(); ++i) {
    if (times[i] < window.start || times[i] >= window.end || !std::isfinite(values[i])) continue;
    ++n;
    best = best ? std::max(*best, values[i]) : values[i];
  }
  // `least` counts finite values inside the window, so hours present but not finite do not help a
  // series qualify.
  if (n < least) return std::nullopt;
  return best;
}

DayInputs gather(const Station& station, Day day, Time now, const sw::FeedSnapshot& feed, const sw::FeedOptions& names,
                 const std::optional<ClimateNormal>& normal) {
  DayInputs out;
  const std::string key(station.key);
  Window window = climate_day(station, day);
  // Compares climate days at the station, so "today" follows its local standard midnight and not
  // the UTC date.
  bool today = climate_day_of(station, now) == day;

  if (const auto* nws = city_data(feed.service, key, "weather service", out.errors)) {
    if (nws->forecast) {
      if (auto high = period_high(nws->forecast->max_temperature, window)) {
        out.inputs.push_back({"NWS", InputKind::ServicePeriodHigh, *high});
        out.origins.push_back({feed.service_taken, {}, {}});
      }
      // On the settlement day the hours gone by are no longer forecast: what is left of the day
      // counts, and the observations cover the rest.
      Window rest = window;
      if (today) rest.start = std::max(window.start, now);
      // Late in the day the remaining hours may be few, so with zero coverage one overlapping
      // interval is enough. The interval containing `now` still counts.
      double coverage = today ? 0.0 : 0.75;
      if (auto hourly = interval_max(nws->forecast->temperature, rest, coverage)) {
        out.inputs.push_back({"NWS hourly", InputKind::ServiceHourlyMax, *hourly});
        out.origins.push_back({feed.service_taken, {}, {}});
      }
      // Uses the full window even today, and asks for no minimum coverage, unlike the hourly
      // maximum.
      out.low = interval_min(nws->forecast->temperature, window);
    }
    if (today) {
      for (const auto& o : nws->observations) {
        if (o.at < window.start || o.at >= window.end || !std::isfinite(o.temp_f)) continue;
        out.observed_max = out.observed_max ? std::max(*out.observed_max, o.temp_f) : o.temp_f;
      }
      if (nws->observations_error) out.errors.push_back({"station observations", *nws->observations_error});
    }
  }

  if (const auto* models = city_data(feed.models, key, "Open-Meteo", out.errors)) {
    for (const auto& m : *models) {
      if (auto high = hourly_max(m.times, m.temperature_f, window)) {
        out.inputs.push_back({name_of(names.models, m.model), InputKind::ModelMax, *high});
        out.origins.push_back({feed.models_taken, {}, {}});
      }
    }
  }

  if (const auto* ensembles = city_data(feed.ensembles, key, "Open-Meteo ensemble", out.errors)) {
    std::size_t members = 0;
    double pooled = 0;
    double all_sum = 0;
    for (const auto& e : *ensembles) {
      std::vector<double> maxima;
      maxima.reserve(e.members.size());
      for (const auto& member : e.members) {
        if (auto high = hourly_max(e.times, member, window)) maxima.push_back(*high);
      }
      // Also keeps the division by the number of maxima below from being by zero.
      if (maxima.empty()) continue;
      double mean = 0;
      for (double v : maxima) mean += v;
      mean /= static_cast<double>(maxima.size());
      double own = 0;
      for (double v : maxima) own += (v - mean) * (v - mean);
      // Squares are taken about each model's own mean, so disagreement between models does not
      // widen the pooled spread. Members {80, 82} and {90, 92} give 2 + 2 = 4 and a spread of
      // sqrt(4 / 3), about 1.15; about the common mean of 86 it would be about 5.89.
      pooled += own;
      members += maxima.size();
      // Multiplying back by the member count makes the pooled mean weigh members equally, not
      // models.
      all_sum += mean * static_cast<double>(maxima.size());
      out.inputs.push_back({name_of(names.ensembles, e.model) + " (" + std::to_string(maxima.size()) + ")",
                            InputKind::EnsembleMean, mean});
      // A lone member has no spread to estimate, and dividing by its count less one would divide
      // by zero.
      double spread = maxima.size() > 1 ? std::sqrt(own / static_cast<double>(maxima.size() - 1)) : 0.0;
      out.origins.push_back({feed.ensembles_taken, maxima.size(), spread});
    }
    if (members > 1) {
      out.ensemble = Ensemble{members, all_sum / static_cast<double>(members),
                              std::sqrt(pooled / static_cast<double>(members - 1))};
    }
  }

  if (normal && std::isfinite(normal->avg_high)) {
    out.inputs.push_back({"NOAA-Historical", InputKind::Climatology, normal->avg_high});
    // The climatology has no issue time or members, but the empty origin is still needed to keep
    // the lists aligned.
    out.origins.push_back({});
  }
  return out;
}

}  // namespace moonwake::engine::weather
