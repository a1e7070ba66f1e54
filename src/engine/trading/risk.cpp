/*
 * Risk::check turns what the trading loop reported and what the store holds into one verdict, and
 * the first reason that applies wins. The halting reasons come before the reducing ones, so an
 * engine that is paused and also has unusable limits is halted, not merely reducing. The loop's
 * facts stay in force until the loop reports something else, while configuration, pause flag and
 * results are read anew on each check that gets that far.
 */
#include "engine/trading/risk.hpp"

#include <cmath>

#include "shared/money.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"

namespace moonwake::engine::trading {

namespace {

// Rounded to the cent first, so the stop loss message shows the amounts as check compares them.
std::string dollars(double d) { return "$" + format_dollars(Dollars::from_double(d).to_cent()); }

std::string number(double d) { return json::to_text(json::Value::number(d)); }

}  // namespace

std::string_view word(TradingState state) {
  switch (state) {
    case TradingState::Active: return "active";
    case TradingState::Reducing: return "reducing";
    case TradingState::Halted: return "halted";
  }
  // Reached only by a value outside the enum, which then reads as the strictest state.
  return "halted";
}

std::vector<std::string> unusable_limits(const TradingConfig& c, double max_event_exposure) {
  std::vector<std::string> out;
  auto below_zero = [&](double v, const char* what) {
    // NaN compares false with everything, so `v < 0` alone would let it through. Zero is accepted.
    if (!std::isfinite(v) || v < 0) out.push_back(std::string(what) + " " + number(v) + " is below zero");
  };
  below_zero(c.min_edge, "Minimum edge");
  if (c.max_position_size < 0) out.push_back("Max position size " + std::to_string(c.max_position_size) + " is below zero");
  below_zero(c.max_daily_exposure, "Max daily exposure");
  below_zero(c.daily_stop_loss, "Daily stop loss");
  below_zero(c.min_balance_to_trade, "Minimum balance to trade");
  below_zero(max_event_exposure, "Max exposure per event");
  if (!std::isfinite(c.kelly_fraction) || c.kelly_fraction < 0 || c.kelly_fraction > 1) {
    out.push_back("Kelly fraction " + number(c.kelly_fraction) + " is not between 0 and 1");
  }
  return out;
}

double todays_result(store::Connection& conn) {
  auto today = store::daily_stats(conn, 1);
  double settled = today && !today->empty() ? today->front().pnl : 0.0;
  double open = 0;
  // Gains still open offset settled losses: -$12.50 settled and $4.00 open make -$8.50.
  for (const auto& p : store::build_portfolio(conn).open_positions) open += p.unrealized_pnl;
  return settled + open;
}

void Risk::exchange_trading(bool trading) {
  std::lock_guard lock(mutex_);
  exchange_trading_ = trading;
}

void Risk::exchange_failed(std::optional<std::string> why) {
  // An empty `why` clears the failure and lifts this halt. The mutex is shared with check, which
  // reads the same field.
  std::lock_guard lock(mutex_);
  exchange_failure_ = std::move(why);
}

void Risk::market_data_stale(std::optional<std::string> why) {
  std::lock_guard lock(mutex_);
  stale_ = std::move(why);
}

RiskVerdict Risk::check(store::Connection& conn) {
  auto halted = [](std::string why) { return RiskVerdict{TradingState::Halted, std::move(why)}; };
  {
    // The lock covers only the loop's facts and is released before the store is read, so a slow
    // query does not hold up the loop's reports.
    std::lock_guard lock(mutex_);
    if (!orders_allowed_) {
      return halted("Production trading is off: set live_trading = true in config.toml and restart to place orders");
    }
    // Before the first report the value is empty and does not halt; only a reported false does.
    if (exchange_trading_ && !*exchange_trading_) {
      return halted("The exchange is not trading now (maintenance or closed): orders wait until it trades again");
    }
    if (exchange_failure_) return halted("The exchange cannot be reached: " + *exchange_failure_);
    if (stale_) return halted("Market data is stale: " + *stale_ + "; orders wait until it is read again");
  }
  TradingConfig config = store::read_trading_config(conn);
  double event_limit = store::read_limits(conn).max_event_exposure;
  if (auto unusable = unusable_limits(config, event_limit); !unusable.empty()) {
    std::string why;
    for (const auto& s : unusable) why += (why.empty() ? "" : "; ") + s;
    return halted("No orders until the limits are mended in Settings: " + why);
  }
  // Only the exact text "true" pauses, so a value that was never stored leaves the engine running.
  if (store::state_value(conn, "paused") == "true") {
    return {TradingState::Reducing, "The engine is paused: resume it to place orders (closing positions still works)"};
  }
  // A stop loss of zero switches this check off.
  if (config.daily_stop_loss > 0) {
    double result = todays_result(conn);
    // Both sides are compared in cents and reaching the limit is enough: with a stop loss of $50,
    // -$50.00 reduces and -$49.99 does not.
    if (Dollars::from_double(result).to_cent() <= -Dollars::from_double(config.daily_stop_loss).to_cent()) {
      return {TradingState::Reducing, "Today's result of " + dollars(result) + " reached the daily stop loss of " +
                                          dollars(config.daily_stop_loss) +
                                          ": no new orders until tomorrow (UTC); closing positions still works"};
    }
  }
  return {};
}

}  // namespace moonwake::engine::trading
