/*
 * Reduces raw forecast hours and daily records to tables keyed by day number once, in the
 * constructor, and answers later questions by looking them up. Forecasts become one maximum per
 * model, lead and climate day; the TMAX records are filed both by day and by calendar slot.
 * `case_of` joins these into one day's inputs and truth, and `training_cases` repeats that over a
 * window. The tables must stay in ascending day order, because the binary search and the early
 * stop in `climatology` depend on it.
 */
#include "engine/scanners/weather/history.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/sources/weather/climatology.hpp"

namespace moonwake::engine::weather {

namespace {

namespace sw = sources::weather;
namespace ch = std::chrono;

// Sizes the lead level of `maxima_` and bounds the lookups in `model_max`; runs at other leads are
// ignored.
constexpr int most_lead = 7;
constexpr int calendar_days = 366;
constexpr std::array<unsigned, 12> leap_month_days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The day's place in a leap year's calendar, as the stored climatology counts it.
int calendar_slot(Day day) {
  // Slots run from 0 to 365. 1 March is 31 + 29 + 1 - 1 = 60 in every year, so a common year
  // simply puts nothing in slot 59.
  int slot = 0;
  for (unsigned m = 1; m < static_cast<unsigned>(day.month()); ++m) slot += static_cast<int>(leap_month_days[m - 1]);
  return slot + static_cast<int>(static_cast<unsigned>(day.day())) - 1;
}

// Needs entries sorted by day with no repeats. The pointer returned is into the vector, and null
// means the day is absent.
template <class T>
const T* find_day(const std::vector<std::pair<std::int64_t, T>>& by_day, std::int64_t day) {
  auto at = std::lower_bound(by_day.begin(), by_day.end(), day,
                             [](const auto& entry, std::int64_t d) { return entry.first < d; });
  return at != by_day.end() && at->first == day ? &at->second : nullptr;
}

}  // namespace

Parameters history_parameters() {
  Parameters p = default_parameters();
  p.spread_from = SpreadFrom::Inputs;
  return p;
}

TrainingCase HistoryCase::training() const {
  // A missing truth would turn into 0 °F here, so `training_cases` checks for it before calling.
  return TrainingCase{inputs, std::nullopt, lead_days, truth.value_or(0)};
}

std::int64_t StationHistory::number(Day day) { return ch::sys_days{day}.time_since_epoch().count(); }

// Only the address of `station` is kept, so it must outlive this object; `runs` and `daily` are
// read during construction alone.
StationHistory::StationHistory(const Station& station, std::span<const sw::PreviousRunSeries> runs,
                               std::span<const sw::DailyRecord> daily, std::vector<sw::NamedModel> models)
    : station_(&station), models_(std::move(models)), by_slot_(calendar_days) {
  maxima_.assign(models_.size(), std::vector<std::vector<std::pair<std::int64_t, double>>>(most_lead));
  for (std::size_t m = 0; m < models_.size(); ++m) {
    for (int lead = 1; lead <= most_lead; ++lead) {
      // Every piece of this model and lead, as one series by time; a repeated hour keeps the
      // first piece's value.
      std::vector<std::pair<Time, double>> hours;
      for (const auto& run : runs) {
        if (run.model != models_[m].id || run.lead_days != lead) continue;
        for (std::size_t i = 0; i < run.times.size() && i < run.temperature_f.size(); ++i) {
          hours.emplace_back(run.times[i], run.temperature_f[i]);
        }
      }
      if (hours.empty()) continue;
      // A stable sort keeps equal times in the order they were added, and `unique` keeps the first
      // of each group; an unstable sort could let a later piece win.
      std::stable_sort(hours.begin(), hours.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      hours.erase(std::unique(hours.begin(), hours.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  hours.end());
      std::vector<Time> times;
      std::vector<double> values;
      auto& out = maxima_[m][static_cast<std::size_t>(lead - 1)];
      Day first = climate_day_of(station, hours.front().first);
      Day last = climate_day_of(station, hours.back().first);
      for (ch::sys_days d{first}; d <= ch::sys_days{last}; d += ch::days(1)) {
        Window w = climate_day(station, Day{d});
        // The window is half-open: an hour exactly at `w.end` belongs to the next climate day.
        auto from = std::lower_bound(hours.begin(), hours.end(), w.start,
                                     [](const auto& h, Time t) { return h.first < t; });
        auto to = std::lower_bound(from, hours.end(), w.end, [](const auto& h, Time t) { return h.first < t; });
        times.clear();
        values.clear();
        for (auto it = from; it != to; ++it) {
          times.push_back(it->first);
          values.push_back(it->second);
        }
        // `hourly_max` wants at least 18 finite hours by default, so a partial day at either end
        // of the series, or one with large gaps, gets no entry. Days are visited in ascending
        // order, which leaves `out` ready for `find_day`.
        if (auto high = hourly_max(times, values, w)) out.emplace_back(number(Day{d}), *high);
      }
    }
  }
  for (const auto& record : daily) {
    if (!record.tmax_f || !std::isfinite(*record.tmax_f)) continue;
    auto day = parse_iso_date(record.date);
    if (!day) continue;
    truths_.emplace_back(number(*day), *record.tmax_f);
  }
  // When a date is repeated, the usable record that came first in `daily` wins.
  std::stable_sort(truths_.begin(), truths_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  truths_.erase(std::unique(truths_.begin(), truths_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                truths_.end());
  // Must follow the sort above: walking the truths in day order is what makes every slot oldest
  // first.
  for (const auto& [n, tmax] : truths_) {
    Day day{ch::sys_days{ch::days{n}}};
    by_slot_[static_cast<std::size_t>(calendar_slot(day))].emplace_back(n, tmax);
  }
}

std::optional<double> StationHistory::truth(Day day) const {
  const double* v = find_day(truths_, number(day));
  return v ? std::optional<double>(*v) : std::nullopt;
}

std::optional<double> StationHistory::model_max(std::size_t model, Day day, int lead_days) const {
  if (model >= maxima_.size() || lead_days < 1 || lead_days > most_lead) return std::nullopt;
  const double* v = find_day(maxima_[model][static_cast<std::size_t>(lead_days - 1)], number(day));
  return v ? std::optional<double>(*v) : std::nullopt;
}

std::optional<ClimateNormal> StationHistory::climatology(Day day, Day known_before) const {
  const std::int64_t before = number(known_before);
  const int slot = calendar_slot(day);
  const int half = sw::climatology_half_window;
  // Two passes over the same values in the same order: the mean, then the squares about it.
  auto each = [&](auto&& take) {
    for (int k = -half; k <= half; ++k) {
      // The double modulo wraps the window around the year end: for 1 January and k = -1, -1 % 366
      // is -1, and adding 366 gives 365, the slot of 31 December.
      const auto& days = by_slot_[static_cast<std::size_t>(((slot + k) % calendar_days + calendar_days) % calendar_days)];
      for (const auto& [n, tmax] : days) {
        // The slot is oldest first, so all later entries are also too recent to have been known.
        if (n >= before) break;
        take(tmax);
      }
    }
  };
  double sum = 0;
  std::int64_t count = 0;
  each([&](double v) {
    sum += v;
    ++count;
  });
  if (count < 2) return std::nullopt;
  double mean = sum / static_cast<double>(count);
  double squares = 0;
  each([&](double v) { squares += (v - mean) * (v - mean); });
  // Divides by count - 1, which the check for two values keeps above zero. Highs of 80 and 84 give
  // a mean of 82, squares of 8 and a deviation of about 2.83.
  return ClimateNormal{mean, std::sqrt(squares / static_cast<double>(count - 1)), count};
}

HistoryCase StationHistory::case_of(Day day, int lead_days) const {
  HistoryCase c;
  c.day = day;
  c.lead_days = lead_days;
  c.model_max.reserve(models_.size());
  for (std::size_t m = 0; m < models_.size(); ++m) {
    // `model_max` gets an entry for every model, even an empty one, to keep its positions matched
    // to `models_`; `inputs` takes only the known values.
    c.model_max.push_back(model_max(m, day, lead_days));
    if (c.model_max.back()) c.inputs.push_back({models_[m].name, InputKind::ModelMax, *c.model_max.back()});
  }
  // The forecast is made on day − lead, when that day's own high is not yet known.
  c.climatology = climatology(day, Day{ch::sys_days{day} - ch::days(lead_days)});
  if (c.climatology) {
    c.inputs.push_back({std::string(history_climatology_name), InputKind::Climatology, c.climatology->avg_high});
  }
  c.truth = truth(day);
  return c;
}

std::pair<Day, Day> StationHistory::training_window(Day day, int lead_days, int window_days) {
  // For 20 June at lead 2 with a window of 30 days, the range is 19 May up to but not including 18
  // June, the day the forecast is made.
  ch::sys_days end = ch::sys_days{day} - ch::days(lead_days);
  return {Day{end - ch::days(window_days)}, Day{end}};
}

std::vector<TrainingCase> StationHistory::training_cases(Day day, int lead_days, int window_days) const {
  auto [first, end] = training_window(day, lead_days, window_days);
  std::vector<TrainingCase> out;
  for (ch::sys_days d{first}; d < ch::sys_days{end}; d += ch::days(1)) {
    // Each past day gets the climatology known when its own forecast was due, not the one known at
    // the target day's forecast.
    HistoryCase c = case_of(Day{d}, lead_days);
    // A climatology by itself does not qualify a day, since there would be no live input to fit.
    bool modelled = std::any_of(c.model_max.begin(), c.model_max.end(), [](const auto& v) { return v.has_value(); });
    if (c.truth && modelled) out.push_back(c.training());
  }
  return out;
}

}  // namespace moonwake::engine::weather
