// How many contracts a candidate is worth: the edge against the price of its side, a fraction of
// the Kelly stake on the balance in whole contracts, within the position, daily-exposure and
// balance limits. Every limit read from the configuration of this decision.
#pragma once

#include <cstdint>
#include <string>

#include "shared/money.hpp"
#include "shared/models.hpp"

namespace moonwake::engine::trading {


struct SizingInput {
  Side side = Side::Yes;
  double probability = 0;  // that this side wins
  Dollars price;           // what one contract of this side costs now (its ask)
  Dollars balance;
  Contracts held;          // already held in this market, either side
  Dollars spent_today;     // the cost of today's orders (UTC)
};

struct Sizing {
  std::int64_t contracts = 0;
  double edge = 0;
  std::string refusal;  // why none, for the log and the signal's reasoning
};

Sizing size_order(const SizingInput& in, const TradingConfig& config);

}  // namespace moonwake::engine::trading
