// What the weather data services say, as their clients read it: temperatures in °F at UTC
// instants, whatever unit and offset the service wrote them in. The scanner aggregates them
// over each station's climate day itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shared/time.hpp"

namespace moonwake::engine::sources::weather {

// A value that holds over an interval: the weather service's gridpoint layers give
// "2026-12-19T18:00:00+00:00/PT3H", consecutive equal hours merged into one.
struct Interval {
  Time start;
  std::chrono::seconds duration{3600};
  double value_f = 0;
};

// The weather service's grid for a station's coordinates (it rarely changes: kept for a day).
struct GridPoint {
  std::string office;  // gridId, e.g. OKX
  int x = 0;
  int y = 0;
  std::string time_zone;
};

// The gridpoint forecast's layers the model uses.
struct GridForecast {
  std::vector<Interval> max_temperature;  // the daytime period highs
  std::vector<Interval> temperature;      // the hourly temperature
  std::optional<Time> updated;            // updateTime
};

struct Observation {
  Time at;
  double temp_f = 0;
};

// One deterministic model's hourly temperature_2m.
struct ModelSeries {
  std::string model;  // the service's model id: gfs_seamless, ecmwf_ifs025, ...
  std::vector<Time> times;
  std::vector<double> temperature_f;  // beside each time; NaN where the service gave null
};

// What one model's runs of `lead_days` days before said of each hour: the Previous Runs API's
// temperature_2m_previous_day<lead>.
struct PreviousRunSeries {
  std::string model;
  int lead_days = 1;
  std::vector<Time> times;
  std::vector<double> temperature_f;  // beside each time; NaN where the service gave null
};

// One ensemble model's members, member 0 (the control) first.
struct EnsembleSeries {
  std::string model;
  std::vector<Time> times;
  std::vector<std::vector<double>> members;  // each beside `times`; NaN where null
};

// One day of a station's daily history.
struct DailyRecord {
  std::string date;  // YYYY-MM-DD
  std::optional<double> tmax_f;
  std::optional<double> tmin_f;
};

}  // namespace moonwake::engine::sources::weather
