#include "engine/trading/sizing.hpp"

#include <algorithm>
#include <cmath>

namespace moonwake::engine::trading {

namespace {

Dollars dollars(double amount) { return Dollars{static_cast<std::int64_t>(std::floor(amount * Dollars::per_dollar))}; }

std::string money(Dollars d) { return "$" + format_dollars(d); }

}  // namespace

Sizing size_order(const SizingInput& in, const TradingConfig& config) {
  Sizing out;
  double price = in.price.to_double();
  out.edge = in.probability - price;
  if (in.side == Side::Yes && !config.enable_yes_trading) {
    out.refusal = "YES trading is switched off";
    return out;
  }
  if (in.price.micros <= 0 || in.price.micros >= Dollars::per_dollar) {
    out.refusal = "no price to trade at";
    return out;
  }
  if (out.edge < config.min_edge) {
    out.refusal = "edge " + std::to_string(out.edge) + " below the minimum " + std::to_string(config.min_edge);
    return out;
  }
  if (in.balance < dollars(config.min_balance_to_trade)) {
    out.refusal = "balance " + money(in.balance) + " below the minimum to trade";
    return out;
  }
  // Kelly for a contract that costs `price` and pays a dollar: the share (p − price) / (1 − price)
  // of the bankroll; a fraction of it is staked.
  double kelly = (in.probability - price) / (1 - price);
  double stake = std::max(0.0, config.kelly_fraction * kelly) * in.balance.to_double();
  std::int64_t n = static_cast<std::int64_t>(std::floor(stake / price + 1e-9));

  std::int64_t room = static_cast<std::int64_t>(config.max_position_size) - in.held.hundredths / Contracts::per_contract;
  n = std::min(n, std::max<std::int64_t>(room, 0));
  Dollars exposure_left = dollars(config.max_daily_exposure) - in.spent_today;
  n = std::min(n, exposure_left.micros > 0 ? exposure_left.micros / in.price.micros : 0);
  n = std::min(n, in.balance.micros / in.price.micros);
  if (n <= 0) {
    if (room <= 0) {
      out.refusal = "the position limit is reached in this market";
    } else if (exposure_left.micros < in.price.micros) {
      out.refusal = "today's exposure limit is reached";
    } else {
      out.refusal = "the stake is less than one contract";
    }
    return out;
  }
  out.contracts = n;
  return out;
}

}  // namespace moonwake::engine::trading
