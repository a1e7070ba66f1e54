// One trading state, checked before every order: active (buying and selling), reducing (only
// selling what is held: the user's pause, today's stop loss) or halted (no order at all:
// production without live trading, the exchange closed or out of reach, stale market data,
// limits that make no sense for trading). Its reason says in words a user can act on why orders
// are held back; the status route shows it, so that every client can tell.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/models.hpp"
#include "store/pool.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::trading {

enum class TradingState { Active, Reducing, Halted };
std::string_view word(TradingState state);

struct RiskVerdict {
  TradingState state = TradingState::Active;
  std::string reason;  // empty while active
  bool may_buy() const { return state == TradingState::Active; }
  bool may_sell() const { return state != TradingState::Halted; }
};

// Limits the configuration lets a user store that no trading can act on as they stand: each
// named with what to do. The interface warns by the same rule (unusableLimits).
std::vector<std::string> unusable_limits(const TradingConfig& config, double max_event_exposure);

// Today's result for the stop loss: what settled today and what the open positions would bring
// at their market value now, less what they cost.
double todays_result(store::Connection& conn);

class Risk {
 public:
  explicit Risk(bool live_trading_allowed) : orders_allowed_(live_trading_allowed) {}

  // What the trading loop learns as it goes.
  void exchange_trading(bool trading);
  void exchange_failed(std::optional<std::string> why);
  void market_data_stale(std::optional<std::string> why);

  // The state now: the loop's facts, then the store's pause flag, limits and today's result.
  RiskVerdict check(store::Connection& conn);

 private:
  std::mutex mutex_;
  bool orders_allowed_;
  std::optional<bool> exchange_trading_;
  std::optional<std::string> exchange_failure_;
  std::optional<std::string> stale_;
};

}  // namespace moonwake::engine::trading
