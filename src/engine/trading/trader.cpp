#include "engine/trading/trader.hpp"

#include "engine/trading/closing.hpp"
#include "engine/trading/signals.hpp"
#include "shared/log.hpp"
#include "shared/time.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"
#include "store/rows.hpp"
#include "store/signals.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::trading {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::trading");
  return l;
}

std::string capitalized(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

Trader::Trader(std::shared_ptr<const api::ApiState> state, std::unique_ptr<exchange::ExchangeClient> client,
               TraderOptions options, std::vector<std::unique_ptr<Scanner>> scanners)
    : state_(std::move(state)),
      client_(std::move(client)),
      options_(std::move(options)),
      scanners_(std::move(scanners)),
      executor_(*client_, state_->db, state_->events, options_.execution) {}

Trader::~Trader() { stop(); }

void Trader::start() {
  running_ = true;
  thread_ = std::thread(&Trader::run, this, state_->events->subscribe());
}

void Trader::stop() {
  running_ = false;
  client_->stop();
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Trader::run(api::Receiver receiver) {
  auto next_tick = std::chrono::steady_clock::now();
  while (running_) {
    // Whatever the hub says first: an approval is executed the moment it is announced.
    receiver.when_ready([this] {
      {
        std::lock_guard lock(wake_mutex_);
        woken_ = true;
      }
      wake_.notify_one();
    });
    {
      std::unique_lock lock(wake_mutex_);
      wake_.wait_until(lock, next_tick, [this] { return woken_; });
      woken_ = false;
    }
    while (running_) {
      auto next = receiver.try_next();
      if (!next) break;
      if (std::holds_alternative<api::Receiver::Closed>(*next)) return;
      if (auto* lagged = std::get_if<api::Receiver::Lagged>(&*next)) {
        // What was missed is found again: approved signals by the tick below.
        logger()->warn("missed {} events", lagged->missed);
        continue;
      }
      on_event(std::get<api::PublishedPtr>(*next)->event);
    }
    auto now = std::chrono::steady_clock::now();
    if (running_ && now >= next_tick) {
      tick(now);
      next_tick = std::chrono::steady_clock::now() + options_.tick;
    }
  }
}

void Trader::tick(std::chrono::steady_clock::time_point now) {
  if (!last_reconcile_ || now - *last_reconcile_ >= options_.reconcile_every) {
    last_reconcile_ = now;
    reconcile();
  }
  if (!last_sync_ || now - *last_sync_ >= options_.sync_every) {
    last_sync_ = now;
    scan(std::nullopt, false);
    if (auto expired = expire_stale_signals(*state_->db, *state_->events); !expired) logger()->warn("{}", expired.error());
  }
  execute_approved();
  client_->prepare_order();
}

void Trader::on_event(const ServerEvent& event) {
  if (auto* updated = std::get_if<events::SignalUpdated>(&event)) {
    if (updated->status == SignalStatus::Approved) execute(updated->id);
  } else if (auto* trigger = std::get_if<events::ScanTrigger>(&event)) {
    if (trigger->scanner == "all") {
      scan(std::nullopt, true);
    } else if (auto category = store::parse_category(trigger->scanner); category != MarketCategory::Other) {
      scan(category, true);
    }
  } else if (std::holds_alternative<events::CloseAllPositions>(event)) {
    close(std::nullopt);
  } else if (auto* selected = std::get_if<events::CloseSelectedPositions>(&event)) {
    close(selected->tickers);
  }
}

void Trader::reconcile() {
  std::optional<std::string> why;
  auto status = client_->exchange_status();
  if (status) {
    exchange_trading_ = status->exchange_active && status->trading_active;
  } else {
    why = status.error().text();
  }
  // Fills first: a trade is recorded before its market's settlement is applied to it.
  if (auto fills = reconcile_fills(*client_, *state_->db, *state_->events); !fills && !why) why = fills.error();
  if (auto settled = reconcile_settlements(*client_, *state_->db, *state_->events); !settled && !why) {
    why = settled.error();
  }
  // The sync is reported before the balance is announced, so whoever reads the status on that
  // announcement sees this sync.
  auto account = reconcile_account(*client_, *state_->db, *state_->events, [&](double balance) {
    executor_.account_reconciled();
    if (!why && state_->exchange) state_->exchange->synced(moonwake::now(), balance, exchange_trading_.value_or(false));
  });
  if (!account && !why) why = account.error();
  if (why) {
    // Said when it starts failing or fails anew, not every few seconds while it stays so.
    if (why != last_failure_) logger()->warn("reconciling with the exchange failed: {}", *why);
    if (state_->exchange) state_->exchange->failed(*why);
  } else if (last_failure_) {
    logger()->info("reconciling with the exchange works again");
  }
  last_failure_ = why;
}

Scanner* Trader::scanner_for(MarketCategory category) {
  for (auto& s : scanners_) {
    if (s->category() == category) return s.get();
  }
  return nullptr;
}

void Trader::scan(std::optional<MarketCategory> only, bool announce) {
  // A category's switch on the dashboard and in Settings is one key: on, it is synced and scanned.
  TradingConfig config = store::read_trading_config(*state_->db->acquire());
  std::int32_t looked_at = 0;
  std::int32_t found = 0;
  for (const auto& category : options_.series) {
    if (only && category.category != *only) continue;
    if (!config.categories.enabled(category.category)) continue;
    auto open = sync_markets(*client_, *state_->db, category);
    if (!open) {
      logger()->debug("syncing {} markets failed: {}", json::word(category.category), open.error());
      if (state_->exchange) state_->exchange->failed(open.error());
      continue;
    }
    if (auto expired = expire_signals(*state_->db, *state_->events, category.category, *open); !expired) {
      logger()->warn("{}", expired.error());
    }
    SignalsMade made;
    Scanner* scanner = scanner_for(category.category);
    if (scanner) {
      auto signals = make_signals(*state_->db, *state_->events, category.category, *open, scanner->scan(*open));
      if (signals) {
        made = *signals;
      } else {
        logger()->warn("{} signals: {}", json::word(category.category), signals.error());
      }
    }
    looked_at += static_cast<std::int32_t>(open->size());
    found += static_cast<std::int32_t>(made.created);
    (void)state_->events->publish(events::ScanCompleted{category.category, static_cast<std::int32_t>(open->size()),
                                                        static_cast<std::int32_t>(made.created)});
  }
  if (announce) {
    std::string what = only ? capitalized(json::word(*only)) + " scan" : "Scan of every category";
    (void)state_->events->publish(events::Notification{
        NotificationLevel::Success, "Scan Complete",
        what + " looked at " + std::to_string(looked_at) + " markets and made " + std::to_string(found) +
            (found == 1 ? " signal" : " signals")});
  }
}

std::optional<std::string> Trader::stopped_because() {
  if (!options_.orders_allowed) return "production trading needs live_trading = true in config.toml";
  auto conn = state_->db->acquire();
  if (store::state_value(*conn, "paused") == "true") return "the engine is paused";
  if (exchange_trading_ && !*exchange_trading_) return "the exchange is not trading now";
  if (last_failure_) return "the exchange cannot be reached: " + *last_failure_;
  TradingConfig config = store::read_trading_config(*conn);
  auto today = store::daily_stats(*conn, 1);
  double pnl = today && !today->empty() ? today->front().pnl : 0.0;
  if (config.daily_stop_loss > 0 && pnl <= -config.daily_stop_loss) {
    std::string day = format_sql_date(moonwake::now());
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

void Trader::execute(const std::string& signal_id) {
  if (auto why = stopped_because()) {
    logger()->info("signal {} waits: {}", signal_id, *why);
    return;
  }
  auto done = executor_.execute(signal_id);
  if (done.outcome == Execution::Outcome::Failed) logger()->warn("signal {} not executed: {}", signal_id, done.reason);
  client_->prepare_order();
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

void Trader::close(const std::optional<std::vector<std::string>>& only) {
  // Selling reduces what is at stake, so neither a pause nor the stop loss holds it back.
  std::optional<std::string> why;
  if (!options_.orders_allowed) why = "production trading needs live_trading = true in config.toml";
  if (exchange_trading_ && !*exchange_trading_) why = "the exchange is not trading now";
  if (why) {
    (void)state_->events->publish(
        events::Notification{NotificationLevel::Warning, "Positions not closed", "No order was placed: " + *why});
    return;
  }
  auto closed = close_positions(*client_, *state_->db, *state_->events, Uuid::random_v4().to_string(), only,
                                options_.execution.slippage);
  if (!closed) {
    logger()->warn("closing positions failed: {}", closed.error());
    (void)state_->events->publish(
        events::Notification{NotificationLevel::Error, "Positions not closed", closed.error()});
    return;
  }
  std::size_t sold = 0;
  std::size_t left = 0;
  for (const auto& c : *closed) {
    logger()->info("closing {}: {}{}", c.ticker, describe(c.outcome), c.detail.empty() ? "" : " (" + c.detail + ")");
    if (c.outcome == PositionClose::Outcome::Sold || c.outcome == PositionClose::Outcome::SoldBefore) {
      ++sold;
    } else if (c.outcome != PositionClose::Outcome::NothingHeld) {
      ++left;
    }
  }
  std::string text = "Sold " + std::to_string(sold) + (sold == 1 ? " position" : " positions");
  if (left > 0) text += "; " + std::to_string(left) + " still held (no bids, not trading or partly filled)";
  (void)state_->events->publish(events::Notification{left > 0 ? NotificationLevel::Warning : NotificationLevel::Success,
                                                     "Positions closed", text});
}

}  // namespace moonwake::engine::trading
