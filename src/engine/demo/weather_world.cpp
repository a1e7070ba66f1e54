#include "engine/demo/weather_world.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace moonwake::engine::demo {

namespace {

using namespace std::chrono;

// Normal daily highs of each city's coldest and warmest weeks, the day-to-day spread in winter
// and in summer, and the usual gap from the day's high down to its low.
struct CityClimate {
  std::string_view key;
  double winter_high, summer_high;
  double winter_sd, summer_sd;
  double diurnal_range;
};
constexpr std::array<CityClimate, 8> climates = {{
    {"nyc", 39, 85, 7.0, 5.0, 14},
    {"chi", 32, 84, 8.0, 6.0, 15},
    {"mia", 76, 91, 4.5, 4.0, 11},
    {"lax", 68, 84, 5.0, 4.0, 13},
    {"aus", 62, 97, 8.0, 4.5, 18},
    {"den", 44, 89, 8.0, 6.0, 19},
    {"phl", 41, 87, 7.0, 5.0, 15},
    {"hou", 63, 93, 7.5, 4.0, 15},
}};
constexpr CityClimate fallback_climate{"", 50, 80, 6.0, 5.0, 15};

const CityClimate& climate_of(const Station& s) {
  for (const auto& c : climates) {
    if (c.key == s.key) return c;
  }
  return fallback_climate;
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t key_of(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

std::uint64_t station_key(const Station& s) { return key_of(s.key); }

std::int64_t day_number(Day day) { return sys_days{day}.time_since_epoch().count(); }
Day day_of(std::int64_t n) { return Day{sys_days{days{n}}}; }

// Streams of draws, so that no two quantities share one.
enum Stream : std::uint64_t { HighDraw = 1, RangeDraw, Missing, BiasDraw, DayError, RunError, MemberDraw, BeliefDraw };

struct Cycle {
  hours every;
  hours delay;  // how long after its nominal time a run is there to be read
};
Cycle cycle_of(Source s) {
  switch (s) {
    case Source::Nws: return {hours(1), hours(0)};
    case Source::EcmwfEnsemble: return {hours(6), hours(7)};
    case Source::GfsEnsemble: return {hours(6), hours(6)};
    default: return {hours(6), hours(5)};
  }
}

// Hours since the climate day's start (local standard midnight), and that day's number.
std::pair<std::int64_t, double> local_hour(const Station& station, Time t) {
  auto local = t + minutes(station.standard_offset_minutes);
  auto day = floor<days>(local);
  return {day.time_since_epoch().count(), duration<double, std::ratio<3600>>(local - day).count()};
}

}  // namespace

std::string_view model_id(Source source) {
  switch (source) {
    case Source::Nws: return "nws";
    case Source::Gfs: return "gfs_seamless";
    case Source::Ecmwf: return "ecmwf_ifs025";
    case Source::Icon: return "icon_seamless";
    case Source::Gem: return "gem_seamless";
    case Source::EcmwfEnsemble: return "ecmwf_ifs025";
    case Source::GfsEnsemble: return "gfs025";
  }
  return "";
}

std::optional<Source> deterministic_model(std::string_view id) {
  for (Source s : {Source::Gfs, Source::Ecmwf, Source::Icon, Source::Gem}) {
    if (model_id(s) == id) return s;
  }
  return std::nullopt;
}

std::optional<Source> ensemble_model(std::string_view id) {
  for (Source s : {Source::EcmwfEnsemble, Source::GfsEnsemble}) {
    if (model_id(s) == id) return s;
  }
  return std::nullopt;
}

int members(Source source) {
  switch (source) {
    case Source::EcmwfEnsemble: return 51;
    case Source::GfsEnsemble: return 31;
    default: return 1;
  }
}

double forecast_error_sd(int lead_days) {
  static constexpr std::array<double, 4> by_lead = {1.5, 2.3, 3.0, 3.5};
  if (lead_days <= 0) return by_lead[0];
  if (lead_days < 4) return by_lead[static_cast<std::size_t>(lead_days)];
  return by_lead[3] + 0.4 * (lead_days - 3);
}

double WeatherWorld::uniform(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) const {
  std::uint64_t h = mix(mix(mix(mix(seed_ ^ a) ^ b) ^ c) ^ d);
  return (static_cast<double>(h >> 11) + 0.5) * 0x1.0p-53;
}

double WeatherWorld::normal(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) const {
  double u1 = uniform(a, b, c, d);
  double u2 = uniform(a ^ 0x5bd1e995ULL, b, c, d);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Climate WeatherWorld::climate(const Station& station, Day day) const {
  const CityClimate& c = climate_of(station);
  auto jan1 = sys_days{day.year() / January / 1};
  double doy = static_cast<double>((sys_days{day} - jan1).count());
  // Coldest about 20 January, warmest half a year later.
  double season = std::cos(2.0 * std::numbers::pi * (doy - 20.0) / 365.25);
  return {(c.winter_high + c.summer_high) / 2 - (c.summer_high - c.winter_high) / 2 * season,
          (c.winter_sd + c.summer_sd) / 2 + (c.winter_sd - c.summer_sd) / 2 * season};
}

// Weather regimes last a few days: each day's anomaly is a decaying sum of the last days' draws,
// with the variance of one draw, so that any day is found without walking from the first.
double WeatherWorld::anomaly(const Station& station, std::int64_t day) const {
  constexpr int span = 8;
  constexpr double keep = 0.6;
  double sum = 0, weights = 0, w = 1;
  for (int k = 0; k < span; ++k) {
    sum += w * normal(HighDraw, station_key(station), static_cast<std::uint64_t>(day - k), 0);
    weights += w * w;
    w *= keep;
  }
  return sum / std::sqrt(weights);
}

double WeatherWorld::range(const Station& station, std::int64_t day) const {
  double r = climate_of(station).diurnal_range + 2.0 * normal(RangeDraw, station_key(station), static_cast<std::uint64_t>(day), 0);
  return std::clamp(r, 9.0, 22.0);
}

double WeatherWorld::true_high(const Station& station, Day day) const {
  Climate c = climate(station, day);
  return c.mean_high + c.sd * anomaly(station, day_number(day));
}

double WeatherWorld::true_low(const Station& station, Day day) const {
  return true_high(station, day) - range(station, day_number(day));
}

template <class High, class Low>
double WeatherWorld::curve(const Station& station, Time t, High high, Low low) {
  auto [d, h] = local_hour(station, t);
  // The temperature at a climate day's end: part way down toward the next morning's low, and
  // under both days' highs so that neither day's maximum falls at midnight.
  auto midnight = [&](std::int64_t day) {
    double lower_high = std::min(high(day), high(day + 1));
    double next_low = low(day + 1);
    return std::min(next_low + 0.3 * (lower_high - next_low), lower_high - 1.0);
  };
  constexpr double pi = std::numbers::pi;
  if (h < 6) {
    double from = midnight(d - 1);
    double to = low(d);
    return to + (from - to) * (1 + std::cos(pi * h / 6)) / 2;
  }
  if (h < 15) return low(d) + (high(d) - low(d)) * (1 - std::cos(pi * (h - 6) / 9)) / 2;
  double end = midnight(d);
  return end + (high(d) - end) * (1 + std::cos(pi * (h - 15) / 9)) / 2;
}

double WeatherWorld::temperature(const Station& station, Time t) const {
  return curve(
      station, t, [&](std::int64_t d) { return true_high(station, day_of(d)); },
      [&](std::int64_t d) { return true_low(station, day_of(d)); });
}

std::optional<DailyHistory> WeatherWorld::history(const Station& station, Day day) const {
  double u = uniform(Missing, station_key(station), static_cast<std::uint64_t>(day_number(day)), 0);
  if (u < 0.004) return std::nullopt;  // the station sent nothing that day
  auto whole = [](double f) { return static_cast<int>(std::floor(f + 0.5)); };
  DailyHistory h{day, whole(true_high(station, day)), whole(true_low(station, day))};
  if (u < 0.007) h.tmin_f.reset();
  return h;
}

Time WeatherWorld::run_of(Source source, Time now) {
  Cycle c = cycle_of(source);
  auto available = floor<seconds>(now) - c.delay;
  return Time{floor<hours>(available) - floor<hours>(available).time_since_epoch() % c.every};
}

double WeatherWorld::bias(Source source, const Station& station) const {
  double most = source == Source::Nws ? 0.5 : 1.5;
  return most * (2 * uniform(BiasDraw, static_cast<std::uint64_t>(source), station_key(station), 0) - 1);
}

// Most of a forecast's error is the day's (the weather is hard to forecast that day, run after
// run); the rest changes from run to run, so a new run moves the forecast a little.
double WeatherWorld::error(Source source, const Station& station, std::int64_t day, Time run) const {
  int lead = static_cast<int>(day - local_hour(station, run).first);
  auto run_hours = static_cast<std::uint64_t>(floor<hours>(run).time_since_epoch().count());
  auto src = static_cast<std::uint64_t>(source);
  double persistent = normal(DayError, src, station_key(station), static_cast<std::uint64_t>(day));
  double fresh = normal(RunError, src, station_key(station) ^ run_hours, static_cast<std::uint64_t>(day));
  return forecast_error_sd(lead) * (std::sqrt(0.7) * persistent + std::sqrt(0.3) * fresh);
}

double WeatherWorld::forecast_high(Source source, const Station& station, Day day, Time run) const {
  return true_high(station, day) + bias(source, station) + error(source, station, day_number(day), run);
}

double WeatherWorld::forecast_temperature(Source source, const Station& station, Time t, Time run) const {
  double under = source == Source::Nws ? 1.0 : 0.0;
  auto high = [&](std::int64_t d) { return forecast_high(source, station, day_of(d), run) - under; };
  auto low = [&](std::int64_t d) { return high(d) - range(station, d); };
  return curve(station, t, high, low);
}

double WeatherWorld::member_high(Source source, int member, const Station& station, Day day, Time run) const {
  double centre = forecast_high(source, station, day, run);
  int lead = weather::lead_days(station, day, run);
  auto run_hours = static_cast<std::uint64_t>(floor<hours>(run).time_since_epoch().count());
  // The control sits at the centre; the members scatter about it, too narrowly.
  double z = member == 0 ? 0.0
                         : normal(MemberDraw, static_cast<std::uint64_t>(source) << 8 | static_cast<std::uint64_t>(member),
                                  station_key(station) ^ run_hours, static_cast<std::uint64_t>(day_number(day)));
  return centre + 0.6 * forecast_error_sd(lead) * z;
}

double WeatherWorld::member_temperature(Source source, int member, const Station& station, Time t, Time run) const {
  auto high = [&](std::int64_t d) { return member_high(source, member, station, day_of(d), run); };
  auto low = [&](std::int64_t d) { return high(d) - range(station, d); };
  return curve(station, t, high, low);
}

WeatherWorld::Belief WeatherWorld::market_belief(const Station& station, Day day, int lead_days) const {
  double sd = 1.25 * forecast_error_sd(lead_days);
  double z = normal(BeliefDraw, station_key(station), static_cast<std::uint64_t>(day_number(day)), 0);
  return {true_high(station, day) + sd * z, sd};
}

}  // namespace moonwake::engine::demo
