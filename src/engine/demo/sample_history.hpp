// Realistic sample data for the store: trades, signals, markets, daily statistics, forecasts,
// posts and engine state, dated relative to now. The benchmarks grow large stores from it and
// the demo mode fills a new store with it.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "shared/expected.hpp"
#include "shared/time.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::sample {

struct Sizes {
  int trades = 1500;
  int signals = 800;
  int markets = 400;
  int history_days = 365;  // how far back trades and signals reach
  int posts = 600;
  // Weather forecasts, the NOAA history and a weather analysis. Demo mode leaves them out: its
  // engine computes them from the simulated weather's services.
  bool weather = true;
};

// What the sample account was funded with; its balance is this plus the history's results.
inline constexpr double sample_deposit = 1000.0;

// Sizes in proportion to a number of trades, as the large-store benchmarks use.
Sizes proportional(int trades);

class Generator {
 public:
  explicit Generator(std::uint64_t seed, Time now = moonwake::now());

  // Fills the store in one transaction. Meant for a store without data.
  Expected<Done, store::Error> fill(store::Connection& conn, const Sizes& sizes);

 private:
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0, 1) < p; }
  std::string ago(double seconds) const;  // store time text, that long before now

  Expected<Done, store::Error> markets(store::Connection& conn, const Sizes& sizes);
  Expected<Done, store::Error> signals_and_trades(store::Connection& conn, const Sizes& sizes);
  Expected<Done, store::Error> forecasts(store::Connection& conn);
  Expected<Done, store::Error> posts(store::Connection& conn, const Sizes& sizes);
  Expected<Done, store::Error> noaa(store::Connection& conn);
  Expected<Done, store::Error> baseball(store::Connection& conn);
  Expected<Done, store::Error> weather_analysis(store::Connection& conn);
  Expected<Done, store::Error> state(store::Connection& conn);

  std::mt19937_64 rng_;
  Time now_;
};

}  // namespace moonwake::engine::sample
