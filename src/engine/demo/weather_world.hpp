// Demo mode's simulated weather: for each station a climatology, a true daily high for every
// climate day with the day-to-day persistence real weather has, an hourly curve that reaches that
// high in mid-afternoon, a daily history back to 1990 with a few days missing, and forecasts from
// each data service that err as real forecasts do (more the further ahead, each source with its
// own bias, ensembles too narrow). Everything is a pure function of the seed, the station and the
// day, so any day can be asked for in any order and repeated requests agree.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scanners/weather/stations.hpp"
#include "shared/time.hpp"

namespace moonwake::engine::demo {

using weather::Day;
using weather::Station;

// Who forecasts: the weather service's gridpoint, Open-Meteo's deterministic models and its two
// ensembles.
enum class Source : std::uint8_t { Nws, Gfs, Ecmwf, Icon, Gem, EcmwfEnsemble, GfsEnsemble };

// The service's model ids, and the ensemble sizes (control included).
std::string_view model_id(Source source);
std::optional<Source> deterministic_model(std::string_view id);
std::optional<Source> ensemble_model(std::string_view id);
int members(Source source);

// A day-1 forecast's error grows with lead; about 1.5/2.3/3.0/3.5 °F at leads 0 to 3.
double forecast_error_sd(int lead_days);

struct Climate {
  double mean_high = 0;  // °F
  double sd = 0;         // day-to-day, °F
};

struct DailyHistory {
  Day day;
  std::optional<int> tmax_f;  // whole °F, as the record keeps them
  std::optional<int> tmin_f;
};

class WeatherWorld {
 public:
  explicit WeatherWorld(std::uint64_t seed) : seed_(seed) {}

  std::uint64_t seed() const { return seed_; }

  Climate climate(const Station& station, Day day) const;
  // The day's maximum, continuous °F: the settlement value is its whole-degree rounding.
  double true_high(const Station& station, Day day) const;
  double true_low(const Station& station, Day day) const;
  // The true temperature at an instant: falls through the night to the day's low near 06:00
  // local standard time, peaks at the day's high at 15:00, and never exceeds it within the day.
  double temperature(const Station& station, Time t) const;

  // The record of a day, none for the few days the record lacks.
  std::optional<DailyHistory> history(const Station& station, Day day) const;
  static constexpr Day history_start{std::chrono::year{1990}, std::chrono::January, std::chrono::day{1}};

  // The run a source's forecast requested at `now` comes from: its cycle, less the hours a run
  // takes to appear.
  static Time run_of(Source source, Time now);
  // A run's forecast maximum of a climate day: truth + the source's bias + an error growing with
  // the lead from the run's climate day. For an ensemble, its centre.
  double forecast_high(Source source, const Station& station, Day day, Time run) const;
  // A run's forecast of the temperature at `t`: the diurnal shape around its forecast high.
  // The weather service's hourly values peak about 1 °F under its period high, as real hourly
  // values sit under the day's maximum.
  double forecast_temperature(Source source, const Station& station, Time t, Time run) const;
  // An ensemble member's temperature at `t` (member 0 the control): spread around the model's
  // centre at about 60 % of the model's real error.
  double member_temperature(Source source, int member, const Station& station, Time t, Time run) const;
  double member_high(Source source, int member, const Station& station, Day day, Time run) const;

  // What the market believes of a city-day's high: the truth plus an error a little larger than a
  // good forecast's, and the spread the market prices with.
  struct Belief {
    double mean = 0;
    double sd = 0;
  };
  Belief market_belief(const Station& station, Day day, int lead_days) const;

 private:
  double normal(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) const;
  double uniform(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) const;
  double anomaly(const Station& station, std::int64_t day) const;
  double range(const Station& station, std::int64_t day) const;
  double bias(Source source, const Station& station) const;
  double error(Source source, const Station& station, std::int64_t day, Time run) const;
  // The diurnal curve of a run of highs and lows: hour of the climate day → °F.
  template <class High, class Low>
  static double curve(const Station& station, Time t, High high, Low low);

  std::uint64_t seed_;
};

}  // namespace moonwake::engine::demo
