#include "engine/trading/trader.hpp"

#include "engine/trading/sync.hpp"
#include "shared/log.hpp"
#include "shared/time.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"
#include "store/signals.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::trading {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::trading");
  return l;
}

}  // namespace

Trader::Trader(std::shared_ptr<const api::ApiState> state, std::unique_ptr<exchange::ExchangeClient> client,
               TraderOptions options)
    : state_(std::move(state)),
      client_(std::move(client)),
      options_(options),
      executor_(*client_, state_->db, state_->events, options.execution) {}

Trader::~Trader() { stop(); }

void Trader::start() {
  running_ = true;
  thread_ = std::thread([this] {
    while (running_) {
      tick(std::chrono::steady_clock::now());
      for (auto slept = std::chrono::milliseconds(0); running_ && slept < options_.tick;
           slept += std::chrono::milliseconds(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
}

void Trader::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void Trader::tick(std::chrono::steady_clock::time_point now) {
  if (!last_reconcile_ || now - *last_reconcile_ >= options_.reconcile_every) {
    last_reconcile_ = now;
    reconcile();
  }
  if (!last_sync_ || now - *last_sync_ >= options_.sync_every) {
    last_sync_ = now;
    sync_markets_now();
  }
  execute_approved();
}

void Trader::reconcile() {
  auto status = client_->exchange_status();
  if (status) exchange_trading_ = status->exchange_active && status->trading_active;
  auto account = reconcile_account(*client_, *state_->db, *state_->events);
  std::optional<std::string> why;
  if (!status) {
    why = status.error().text();
  } else if (!account) {
    why = account.error();
  } else if (auto settled = reconcile_settlements(*client_, *state_->db, *state_->events); !settled) {
    why = settled.error();
  }
  if (why) {
    logger()->warn("reconciling with the exchange failed: {}", *why);
    if (state_->exchange) state_->exchange->failed(*why);
    return;
  }
  if (state_->exchange) state_->exchange->synced(now(), *account, exchange_trading_.value_or(false));
}

void Trader::sync_markets_now() {
  TradingConfig config = store::read_trading_config(*state_->db->acquire());
  for (const auto& category : default_series()) {
    if (!config.categories.enabled(category.category)) continue;
    auto stored = sync_markets(*client_, *state_->db, category);
    if (!stored) {
      logger()->warn("syncing {} markets failed: {}", json::word(category.category), stored.error());
      continue;
    }
    (void)state_->events->publish(events::ScanCompleted{category.category, static_cast<std::int32_t>(*stored), 0});
  }
}

std::optional<std::string> Trader::stopped_because() {
  if (!options_.orders_allowed) return "production trading needs live_trading = true in config.toml";
  auto conn = state_->db->acquire();
  if (store::state_value(*conn, "paused") == "true") return "the engine is paused";
  if (exchange_trading_ && !*exchange_trading_) return "the exchange is not trading now";
  TradingConfig config = store::read_trading_config(*conn);
  auto today = store::daily_stats(*conn, 1);
  double pnl = today && !today->empty() ? today->front().pnl : 0.0;
  if (config.daily_stop_loss > 0 && pnl <= -config.daily_stop_loss) {
    std::string day = format_sql_date(now());
    if (stop_loss_day_ != day) {
      stop_loss_day_ = day;
      std::string message = "Today's loss reached the daily stop loss: no new orders until tomorrow (UTC)";
      (void)state_->events->publish(events::Notification{NotificationLevel::Warning, "Stop loss", message});
      (void)state_->events->publish(events::EngineStatusChanged{true, message});
    }
    return "today's loss reached the daily stop loss";
  }
  return std::nullopt;
}

void Trader::execute_approved() {
  std::vector<std::string> ids;
  {
    auto conn = state_->db->acquire();
    auto approved = store::approved_signal_ids(*conn);
    if (!approved || approved->empty()) return;
    ids = std::move(*approved);
  }
  if (auto why = stopped_because()) {
    logger()->debug("{} approved signals wait: {}", ids.size(), *why);
    return;
  }
  for (const auto& id : ids) {
    auto done = executor_.execute(id);
    if (done.outcome == Execution::Outcome::Failed) logger()->warn("signal {} not executed: {}", id, done.reason);
  }
}

}  // namespace moonwake::engine::trading
