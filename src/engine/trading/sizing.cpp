#include "engine/trading/sizing.hpp"

#include <algorithm>
#include <cmath>

namespace moonwake::engine::trading {

namespace {

// A limit in dollars, to the millionth; one beyond the range counts as no limit.
Dollars limit_of(double dollars) {
  if (!(dollars < 9e12)) return Dollars{std::numeric_limits<std::int64_t>::max() / 4};
  return Dollars::from_double(dollars);
}

std::string money(Dollars d) { return "$" + format_dollars(d); }

// A fraction (probability, edge) in millionths, as prices are held.
std::int64_t millionths(double fraction) { return Dollars::from_double(fraction).micros; }

std::string fraction_text(std::int64_t micros) { return format_dollars(Dollars{micros}); }

// The most contracts, up to `most`, whose cost at `price`, fee included, stays within `budget`:
// a binary search, since the fee's rounding makes the cost step unevenly.
std::int64_t affordable(Dollars budget, Dollars price, const exchange::FeeSchedule& fees,
                        std::int64_t most = std::numeric_limits<std::int32_t>::max()) {
  if (budget.micros <= 0 || price.micros <= 0) return 0;
  std::int64_t hi = std::min(most, budget.micros / price.micros);
  std::int64_t lo = 0;
  while (lo < hi) {
    std::int64_t mid = lo + (hi - lo + 1) / 2;
    if (exchange::taker_cost(fees, Contracts::whole(mid), price) <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace

Sizing size_order(const SizingInput& in, const TradingConfig& config, double max_event_exposure,
                  const exchange::FeeSchedule& fees) {
  Sizing out;
  const Dollars price = in.price;
  const Dollars worst = in.worst_price.micros > 0 ? std::max(in.worst_price, price) : price;
  out.edge = in.probability - price.to_double();
  if (in.side == Side::Yes && !config.enable_yes_trading) {
    out.refusal = "YES trading is switched off";
    return out;
  }
  if (price.micros <= 0 || price.micros >= Dollars::per_dollar) {
    out.refusal = "no price to trade at";
    return out;
  }
  if (in.balance < limit_of(config.min_balance_to_trade)) {
    out.refusal = "balance " + money(in.balance) + " below the minimum to trade";
    return out;
  }
  const std::int64_t p = millionths(in.probability);
  const std::int64_t min_edge = millionths(config.min_edge);
  // The edge after the fee, per contract, for an order of `n` contracts at the ask.
  auto edge_after_fee = [&](std::int64_t n) {
    Dollars cost = exchange::taker_cost(fees, Contracts::whole(n), price);
    return p - cost.micros / n;
  };
  if (edge_after_fee(1) < min_edge && edge_after_fee(1'000) < min_edge) {
    out.refusal = "edge after fees " + fraction_text(edge_after_fee(1'000)) + " below the minimum " +
                  fraction_text(min_edge);
    return out;
  }
  // Kelly for a contract that costs c (the ask and its fee) and pays a dollar: the share
  // (p − c) / (1 − c) of the bankroll; a fraction of it is staked.
  const double c = price.to_double() + fees.taker_rate * price.to_double() * (1 - price.to_double());
  const double kelly = (in.probability - c) / (1 - c);
  const double stake = std::max(0.0, config.kelly_fraction * kelly) * in.balance.to_double();
  std::int64_t room = std::int64_t{config.max_position_size} - in.held.hundredths / Contracts::per_contract;
  std::int64_t n = affordable(Dollars::from_double(stake), Dollars::from_double(c), {0.0}, std::max<std::int64_t>(room, 0));
  const Dollars exposure_left = limit_of(config.max_daily_exposure) - in.spent_today;
  const Dollars event_left = limit_of(max_event_exposure) - in.event_spent;
  n = std::min({n, affordable(exposure_left, worst, fees, n), affordable(event_left, worst, fees, n),
                affordable(in.balance, worst, fees, n)});
  // A smaller order pays more fee per contract: its edge must still reach the minimum.
  while (n > 0 && edge_after_fee(n) < min_edge) --n;
  if (n <= 0) {
    if (room <= 0) {
      out.refusal = "the position limit is reached in this market";
    } else if (affordable(exposure_left, worst, fees) == 0) {
      out.refusal = "today's exposure limit is reached";
    } else if (affordable(event_left, worst, fees) == 0) {
      out.refusal = "the exposure limit of this event is reached";
    } else if (affordable(in.balance, worst, fees) == 0) {
      out.refusal = "the balance does not cover one contract";
    } else {
      out.refusal = "the stake is less than one contract after fees";
    }
    return out;
  }
  out.contracts = n;
  out.cost = exchange::taker_cost(fees, Contracts::whole(n), worst);
  return out;
}

}  // namespace moonwake::engine::trading
