// The weather scanner: for each open daily-high market, the model's probability from the latest
// data the sources hold, a decision with its reason (no strike, no price, outside the price band,
// no trading, no edge or too little after the fee, over the scan's cap, or a signal), the
// forecasts it made kept in the store, and the analysis record the Weather screen shows.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/bus/hub.hpp"
#include "engine/scanners/scanner.hpp"
#include "engine/scanners/weather/model.hpp"
#include "engine/sources/weather/feed.hpp"
#include "exchange/fees.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::weather {

struct ScannerOptions {
  std::chrono::milliseconds every{std::chrono::minutes(15)};
  // The asks a signal may buy at: outside, the fee and the model's tail error outweigh any edge.
  double lowest_price = 0.05;
  double highest_price = 0.95;
  // Contracts traded in the last day below which a market is passed over: a market anyone
  // traded at all passes; one nobody touched has no price worth trusting.
  double least_volume = 1;
  std::size_t max_signals = 5;  // per scan, the largest edges first
  exchange::FeeSchedule fees;
};

class WeatherScanner : public scanners::Scanner {
 public:
  // The feed is started and stopped with the scanner's owner; the scanner only reads it.
  WeatherScanner(std::shared_ptr<store::Pool> db, std::shared_ptr<bus::EventHub> events,
                 std::shared_ptr<sources::weather::Feed> feed, ScannerOptions options = {});

  MarketCategory category() const override { return MarketCategory::Weather; }
  std::chrono::milliseconds every() const override { return options_.every; }
  scanners::ScanResult scan(const scanners::ScanInput& input) override;

  // What a fit from history writes; the next scan runs on it.
  void parameters(std::shared_ptr<const ParameterSet> p);

 private:
  std::shared_ptr<const ParameterSet> current_parameters() const;

  std::shared_ptr<store::Pool> db_;
  std::shared_ptr<bus::EventHub> events_;
  std::shared_ptr<sources::weather::Feed> feed_;
  ScannerOptions options_;
  mutable std::mutex parameters_mutex_;
  std::shared_ptr<const ParameterSet> parameters_;
  std::map<std::string, double> announced_;  // city key and date → the mean last announced
};

}  // namespace moonwake::engine::weather
