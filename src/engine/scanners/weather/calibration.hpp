// How the model has done against the market on the weather markets that settled: each market
// scored with the model's YES probability at its last scan before it closed and the market's
// own at that moment, overall and by city; the paired difference by event with its interval;
// and the rule that keeps real money from following the model before the evidence is in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/scanners/weather/scores.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::weather {

// About this many events tell a model from the market at the differences these scores show.
inline constexpr std::size_t events_needed = 150;

struct ScoredMarket {
  std::string ticker;
  std::string event_ticker;
  std::string city_key;
  std::string target_date;  // YYYY-MM-DD
  double model_prob = 0;
  double market_prob = 0;
  bool yes = false;
};

struct Scores {
  std::optional<double> brier;  // means over the markets; none without any
  std::optional<double> log_loss;
};

struct CityCalibration {
  std::string key;
  std::string name;
  std::size_t settled_markets = 0;
  std::size_t settled_events = 0;
  Scores model;
  Scores market;
};

struct Calibration {
  std::size_t settled_markets = 0;
  std::size_t settled_events = 0;
  Scores model;
  Scores market;
  // Per event: the market's mean Brier over its markets minus the model's (positive: the model
  // does better); blocks of a week, a fixed seed.
  std::optional<PairedDifference> difference;
  std::vector<ReliabilityBin> model_reliability;
  std::vector<ReliabilityBin> market_reliability;
  std::vector<CityCalibration> cities;  // every station of the table, in its order
};

Calibration calibrate(const std::vector<ScoredMarket>& scored);

// In words: none settled yet, too few events for a verdict, or which does better.
std::string verdict(const Calibration& c);

struct AutoBetRule {
  bool allowed = true;
  std::optional<std::string> reason;
};
// Real money waits for evidence: in production, auto-bet approves no weather signal until
// enough events have settled and the interval of the difference lies above zero.
AutoBetRule weather_auto_bet(bool production, const Calibration& c);

// Keeps a settled market's score (once: a market scored before is left as it is).
Expected<bool, store::Error> keep_score(store::Connection& conn, const ScoredMarket& m, Time settled_at);
// Every scored market, by settlement day and event.
Expected<std::vector<ScoredMarket>, store::Error> scored_markets(store::Connection& conn);
// calibrate over the store's scores.
Expected<Calibration, store::Error> read_calibration(store::Connection& conn);

}  // namespace moonwake::engine::weather
