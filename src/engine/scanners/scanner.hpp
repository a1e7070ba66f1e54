// What a scanner gives the engine: for one category's open markets, the latest snapshot of its
// data sources and the time, the trades it believes in — the market, the side, its probability
// that the side wins, how sure it is and why — and its analysis record, which says what it used.
// A scan is a computation: it never waits on the network (its sources refresh on their own
// schedule). Everything after that (edge, sizing, limits, approval) is the engine's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/wire.hpp"
#include "shared/json.hpp"
#include "shared/models.hpp"
#include "shared/time.hpp"

namespace moonwake::engine::scanners {

struct Candidate {
  std::string ticker;
  Side side = Side::Yes;
  double probability = 0;  // that `side` wins
  double confidence = 0;   // 0..1
  std::string reasoning;
};

struct ScanInput {
  const std::vector<exchange::Market>& open;  // the category's open markets, as just listed
  Time now;
  TradingConfig config{};  // this moment's limits: the minimum edge, whether YES may be bought
};

struct ScanResult {
  std::vector<Candidate> candidates;
  // What it used and decided, as JSON text, for the screens and for scoring; none when it had
  // nothing to compute on yet.
  std::optional<std::string> analysis;
  std::optional<std::string> error;      // what failed, when the scan could not do its work
};

class Scanner {
 public:
  virtual ~Scanner() = default;
  virtual MarketCategory category() const = 0;
  virtual ScanResult scan(const ScanInput& input) = 0;
  // How often it scans; zero: at every sync of its markets. A scan trigger runs it at once.
  virtual std::chrono::milliseconds every() const { return std::chrono::milliseconds{0}; }
};

// The scanners the engine runs: at most one per row of the category table. A category without
// one is synced and scanned by no model, and the status says so.
class Registry {
 public:
  Registry() = default;
  explicit Registry(std::vector<std::unique_ptr<Scanner>> scanners);
  // Refuses a second scanner of a category, or one of a category the table does not list.
  Expected<Done, std::string> add(std::unique_ptr<Scanner> scanner);
  Scanner* find(MarketCategory category) const;
  bool empty() const { return scanners_.empty(); }

 private:
  std::vector<std::unique_ptr<Scanner>> scanners_;
};

}  // namespace moonwake::engine::scanners
