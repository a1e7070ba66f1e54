// The weather model judged on history: each day of a range, at leads of one to three days, fitted
// on the window of days before it only, forecast, and scored against the station's TMAX, beside
// the climatology and the best single model as baselines. The same history gives the same
// report, number for number.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/scanners/weather/history.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "engine/sources/weather/clients.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine::backtest {

using weather::Day;

struct WeatherBacktestOptions {
  Day from;
  Day to;
  std::vector<std::string> cities;  // keys; empty: every station
  int window_days = 60;
  std::vector<sources::weather::NamedModel> models = sources::weather::default_models();
  int leads = 3;
  weather::FitOptions fit;
};

// One city's history as the services gave it, or why it could not be had.
struct CityHistory {
  const weather::Station* station = nullptr;
  std::vector<sources::weather::PreviousRunSeries> runs;
  std::vector<sources::weather::DailyRecord> daily;
  std::optional<std::string> error;
};

struct Baseline {
  double mae = 0;
  double crps = 0;
  double brier = 0;
};

struct LeadScores {
  int lead_days = 0;
  std::size_t days = 0;
  double mae = 0;
  double crps = 0;
  double bias = 0;  // mean μ − truth
  double coverage_50 = 0;
  double coverage_80 = 0;
  std::vector<double> pit;  // ten fractions
  double brier = 0;         // mean over the six markets around each forecast
  double log_loss = 0;
  Baseline climatology;
  Baseline best_single_model;  // NaN throughout when no model forecast every scored day
  std::string best_model;      // its name, for the table
};

struct CityReport {
  std::string key;
  std::string series;
  std::string station;  // GHCN-Daily id
  std::vector<LeadScores> leads;  // empty: the city's history could not be had
  std::optional<std::string> error;
};

struct Overall {
  std::size_t days = 0;
  double mae = 0;
  double crps = 0;
  double coverage_80 = 0;
  double brier = 0;
  double log_loss = 0;
};

struct WeatherReport {
  std::string from;
  std::string to;
  std::vector<CityReport> cities;
  Overall overall;
};

// Where a run is, for a progress bar: days of all cities and leads done of the total, the day
// just scored and the running means over everything scored so far.
struct Progress {
  std::size_t done = 0;
  std::size_t total = 0;
  Day day;
  std::size_t scored = 0;
  double mae = 0;
  double crps = 0;
};

// The stations the options name, in the table's order; fails naming an unknown key.
Expected<std::vector<const weather::Station*>, std::string> backtest_stations(const WeatherBacktestOptions& options);

// The first and last day of previous runs a run needs: the window before `from` at the longest
// lead, and the climate days' UTC hours on either side.
std::pair<Day, Day> previous_runs_span(const WeatherBacktestOptions& options);

// Each station's previous runs (in pieces of at most a year) and its daily history from 1850
// (in pieces of fifty years), through the clients. A city whose history fails keeps its error;
// fails only when no request to one of the two services succeeded (it cannot be reached).
Expected<std::vector<CityHistory>, std::string> fetch_histories(const WeatherBacktestOptions& options,
                                                                std::span<const weather::Station* const> stations,
                                                                sources::weather::OpenMeteoClient& previous_runs,
                                                                sources::weather::NceiClient& ncei);

// The walk over the days, each city and lead on a thread and its days in order. Pure: the report is
// a function of the options and the histories. `progress` is called from those threads,
// one at a time.
WeatherReport run_weather_backtest(const WeatherBacktestOptions& options, std::span<const CityHistory> histories,
                                   const std::function<void(const Progress&)>& progress = {});

// The report as JSON, with its keys in the fixed order and numbers unrounded.
std::string report_json(const WeatherReport& report);
// A table for a terminal.
std::string report_table(const WeatherReport& report);

// `moonwake-engine backtest weather …` after its words are read.
struct WeatherCommand {
  WeatherBacktestOptions options;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> json;
};
// Reads the arguments after `backtest weather`; fails with the line to print.
Expected<WeatherCommand, std::string> parse_weather_command(std::span<const std::string_view> args);
// Runs it: 0 with a report, 2 with one line on `err` naming the problem.
int run_weather_command(const WeatherCommand& command, std::FILE* out, std::FILE* err);

}  // namespace moonwake::engine::backtest
