// What a scanner gives the engine: for one category's open markets (and the scanner's own data),
// the trades it believes in — the market, the side, its probability that the side wins, how sure
// it is and why. Everything after that (edge, sizing, limits, approval) is the engine's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/wire.hpp"
#include "shared/models.hpp"

namespace moonwake::engine::trading {

struct Candidate {
  std::string ticker;
  Side side = Side::Yes;
  double probability = 0;  // that `side` wins
  double confidence = 0;   // 0..1
  std::string reasoning;
};

class Scanner {
 public:
  virtual ~Scanner() = default;
  virtual MarketCategory category() const = 0;
  // The open markets of the category, as the exchange lists them now.
  virtual std::vector<Candidate> scan(const std::vector<exchange::Market>& open) = 0;
};

}  // namespace moonwake::engine::trading
