// Demo mode's stand-ins for what the engine cannot have on this machine: a paper exchange whose
// seeded world moves in minutes rather than days, so that orders fill and settle while one
// watches, its weather events following the simulated weather (weather_demo.hpp), and sample
// scanners that know each other market's hidden chance, blurred, in place of the real models. Everything between them — signals, sizing, limits, orders, reconciliation — is the
// engine's own code path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/scanners/scanner.hpp"
#include "paper/local.hpp"

namespace moonwake::engine::demo {

// The demo's paper exchange: short-lived markets, calm prices, quick settlement.
paper::LocalOptions exchange_options(std::uint64_t seed, exchange::VerifyingKey key);

// How often the sample scanners together offer a new trade: the first few at once, then one
// every so often, the categories taking turns.
struct SamplePace {
  std::chrono::steady_clock::duration every = std::chrono::seconds(12);
  int burst = 3;
  // Whether scanner `scanner` may offer its trade now: it is its turn, and the last offer is
  // long enough ago.
  bool take(std::size_t scanner, bool has_one);

 private:
  struct Scanner {
    std::optional<std::chrono::steady_clock::time_point> seen;     // when it last asked
    std::chrono::steady_clock::time_point offered{};               // when its turn last came
  };
  std::mutex mutex;
  std::map<std::size_t, Scanner> scanners;
  std::optional<std::chrono::steady_clock::time_point> last;
};

class SampleScanner : public scanners::Scanner {
 public:
  using Oracle = std::function<std::optional<double>(const std::string& ticker)>;
  SampleScanner(MarketCategory category, std::size_t index, Oracle oracle, std::shared_ptr<SamplePace> pace,
                std::uint64_t seed)
      : category_(category), index_(index), oracle_(std::move(oracle)), pace_(std::move(pace)), rng_(seed) {}

  MarketCategory category() const override { return category_; }
  // The market whose blurred chance is furthest above the ask of one side, not offered before.
  scanners::ScanResult scan(const scanners::ScanInput& input) override;

 private:
  MarketCategory category_;
  std::size_t index_;  // its place in the pace's turns
  Oracle oracle_;
  std::shared_ptr<SamplePace> pace_;
  std::mt19937_64 rng_;
  std::set<std::string> offered_;
};

// One sample scanner for each category, sharing one pace.
std::vector<std::unique_ptr<scanners::Scanner>> sample_scanners(SampleScanner::Oracle oracle, std::uint64_t seed);

}  // namespace moonwake::engine::demo
