// How many contracts a candidate is worth, on what it costs after the exchange's taker fee: the
// edge after the fee must reach the minimum, a fraction of the Kelly stake on the collateral is
// bought in whole contracts, within the position, daily, event and balance limits. Every
// threshold is compared in exact units (millionths of a dollar, whole contracts); every limit is
// read from the configuration of this decision.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "exchange/fees.hpp"
#include "shared/models.hpp"
#include "shared/money.hpp"

namespace moonwake::engine::trading {

struct SizingInput {
  Side side = Side::Yes;
  double probability = 0;  // that this side wins
  Dollars price;           // what one contract of this side costs now (its ask)
  Dollars balance;         // the collateral the order draws on
  Contracts held;          // already held in this market, either side
  Dollars spent_today;     // the cost of today's orders (UTC), fees included
  Dollars worst_price = {};  // the most the order may pay a contract (its limit); zero: the price
  Dollars event_spent = {};  // the cost of what is held in the market's event, fees included
};

struct Sizing {
  std::int64_t contracts = 0;
  double edge = 0;      // probability less price, as a signal records it
  Dollars cost;         // what the contracts would cost at the worst price, fees included
  std::string refusal;  // why none, for the log and the signal's reasoning
};

// The event limit is unbounded unless given.
Sizing size_order(const SizingInput& in, const TradingConfig& config,
                  double max_event_exposure = std::numeric_limits<double>::infinity(),
                  const exchange::FeeSchedule& fees = {});

}  // namespace moonwake::engine::trading
