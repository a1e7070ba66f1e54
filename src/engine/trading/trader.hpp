// The trading loop: keeps the store in step with the exchange (account, settlements, the
// enabled categories' markets) and executes approved signals, unless something stops it — the
// user's pause, today's stop loss, the exchange not trading, or production without live trading.
// Reconciliation and settlement go on whatever stops the orders.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/state.hpp"
#include "engine/trading/execution.hpp"
#include "exchange/client.hpp"

namespace moonwake::engine::trading {

struct TraderOptions {
  std::chrono::milliseconds tick{1'000};             // how often approved signals are looked for
  std::chrono::milliseconds reconcile_every{10'000};  // the account and settlements
  std::chrono::milliseconds sync_every{60'000};       // each enabled category's markets
  bool orders_allowed = true;  // false: production without live trading; every order is refused
  ExecutionSettings execution;
};

class Trader {
 public:
  Trader(std::shared_ptr<const api::ApiState> state, std::unique_ptr<exchange::ExchangeClient> client,
         TraderOptions options);
  ~Trader();

  void start();
  void stop();

  // One pass of the loop at `now`; the loop calls it every tick, tests call it directly.
  void tick(std::chrono::steady_clock::time_point now);

  // Why no order may go out now; nullopt when orders may.
  std::optional<std::string> stopped_because();

 private:
  void reconcile();
  void sync_markets_now();
  void execute_approved();

  std::shared_ptr<const api::ApiState> state_;
  std::unique_ptr<exchange::ExchangeClient> client_;
  TraderOptions options_;
  Executor executor_;
  std::optional<std::chrono::steady_clock::time_point> last_reconcile_;
  std::optional<std::chrono::steady_clock::time_point> last_sync_;
  std::optional<bool> exchange_trading_;
  std::string stop_loss_day_;  // the UTC day the stop loss was announced for
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace moonwake::engine::trading
