/*
 * Runs the trading loop on a thread of its own, which sleeps until the hub has an event or the
 * next tick is due. Waiting events are handled first; a due tick then reconciles with the
 * exchange, scores weather, scans the categories and executes approved signals, each of the first
 * three on its own period. Reconciling and scanning feed the risk state that verdict() reads
 * before approved signals are swept or positions closed. Failures are kept by key so that each is
 * announced when it changes, not on each pass. The wake mutex guards only the wake flag, not the
 * rest of the trader's state.
 */
#include "engine/trading/trader.hpp"

#include <algorithm>

#include "engine/trading/closing.hpp"
#include "engine/trading/signals.hpp"
#include "engine/trading/weather_results.hpp"
#include "shared/categories.hpp"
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

// As the screens name the category: "Weather", "NHL".
std::string label_of(MarketCategory category) {
  const auto* row = categories::find(category);
  return row ? std::string(row->label) : std::string(json::word(category));
}

}  // namespace

// The executor is built from the client, the store, the hub and the risk state held in members, so
// those must stay declared before it in the class. The parameters have been moved from by then,
// which is why the members are used.
Trader::Trader(Shared shared, std::unique_ptr<exchange::ExchangeClient> client,
               TraderOptions options, scanners::Registry scanners)
    : shared_(std::move(shared)),
      client_(std::move(client)),
      options_(std::move(options)),
      scanners_(std::move(scanners)),
      risk_(options_.orders_allowed),
      executor_(*client_, shared_.db, shared_.events, risk_, options_.execution) {
  // Capturing this is sound because the executor is a member and is destroyed with the trader.
  executor_.on_mismatch([this](const ledger::Mismatch& m) {
    if (shared_.exchange) shared_.exchange->ledger_mismatch(m.text());
  });
}

// The thread uses the members, so it must be joined before they are destroyed; destroying a
// joinable std::thread would also end the program.
Trader::~Trader() { stop(); }

void Trader::start() {
  (void)verdict();  // the status says from the start what holds orders back, if anything
  // Set before the thread exists, since run() leaves at once when it finds this false.
  running_ = true;
  // The subscription is made here on the caller's thread, so events published before the new
  // thread gets going still wait in its receiver.
  thread_ = std::thread(&Trader::run, this, shared_.events->subscribe());
}

void Trader::stop() {
  // Cleared before the wake-up below, so the loop sees it when it wakes.
  running_ = false;
  client_->stop();
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the loop's test of
    // the flag and its going to sleep.
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
  // Not joinable when the loop was never started or was joined already, as when the destructor
  // follows an explicit stop().
  if (thread_.joinable()) thread_.join();
}

void Trader::run(bus::Receiver receiver) {
  // The first tick is due at once, not a full period after the start.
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
      // The predicate ignores spurious wake-ups and returns straight away if the flag was set
      // before the wait began.
      wake_.wait_until(lock, next_tick, [this] { return woken_; });
      woken_ = false;
    }
    // The queue is emptied before the tick is considered. The running flag is tested between
    // events, so a stop does not wait for a long queue to drain.
    while (running_) {
      auto next = receiver.try_next();
      if (!next) break;
      // A closed hub ends the whole loop, ticks included.
      if (std::holds_alternative<bus::Receiver::Closed>(*next)) return;
      if (auto* lagged = std::get_if<bus::Receiver::Lagged>(&*next)) {
        // What was missed is found again: approved signals by the tick below.
        logger()->warn("missed {} events", lagged->missed);
        continue;
      }
      on_event(std::get<bus::PublishedPtr>(*next)->event);
    }
    auto now = std::chrono::steady_clock::now();
    if (running_ && now >= next_tick) {
      tick(now);
      // Counted from the end of the tick, so a slow one is not followed by a burst of late ones:
      // with a period of 1 s, a tick begun at 0 s that takes 3 s puts the next at 4 s.
      next_tick = std::chrono::steady_clock::now() + options_.tick;
    }
  }
}

void Trader::tick(std::chrono::steady_clock::time_point now) {
  // The three times start empty, so the first tick does all three jobs. Each is stamped before its
  // job runs, so a failed job waits out its period and is not repeated on every tick.
  if (!last_reconcile_ || now - *last_reconcile_ >= options_.reconcile_every) {
    last_reconcile_ = now;
    reconcile();
  }
  if (!last_weather_results_ || now - *last_weather_results_ >= options_.weather_results_every) {
    last_weather_results_ = now;
    score_weather();
  }
  if (!last_sync_ || now - *last_sync_ >= options_.sync_every) {
    last_sync_ = now;
    scan(std::nullopt, false);
    if (auto expired = expire_stale_signals(*shared_.db, *shared_.events); !expired) logger()->warn("{}", expired.error());
  }
  // Comes last, so the sweep works with the account and market state this tick has just refreshed.
  execute_approved();
  client_->prepare_order();
}

void Trader::on_event(const ServerEvent& event) {
  if (auto* updated = std::get_if<events::SignalUpdated>(&event)) {
    // Other status changes, including those this trader's own work publishes, come back through
    // the hub and are ignored here.
    if (updated->status == SignalStatus::Approved) execute(updated->id);
  } else if (auto* trigger = std::get_if<events::ScanTrigger>(&event)) {
    if (trigger->scanner == "all") {
      // A requested scan passes true, which ends in a notification and runs scanners before their
      // own cycle is due. The timed scan in tick() passes false.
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
  // Holds the first failure of the pass. Later steps still run after one fails, but do not replace
  // its text.
  std::optional<std::string> why;
  auto status = client_->exchange_status();
  if (status) {
    // Both flags must be set for trading to count as open. When the status cannot be read, the
    // last known answer stays in place.
    exchange_trading_ = status->exchange_active && status->trading_active;
    risk_.exchange_trading(*exchange_trading_);
  } else {
    why = status.error().text();
  }
  // Fills first: a trade is recorded before its market's settlement is applied to it.
  auto fills = reconcile_fills(*client_, *shared_.db, *shared_.events);
  if (!fills && !why) why = fills.error();
  if (fills) {
    for (const auto& m : fills->mismatches) {
      logger()->error("ledger mismatch: {}", m.text());
      (void)shared_.events->publish(events::Error{"ledger_mismatch", m.text()});
      if (shared_.exchange) shared_.exchange->ledger_mismatch(m.text());
    }
  }
  if (auto settled = reconcile_settlements(*client_, *shared_.db, *shared_.events); !settled && !why) {
    why = settled.error();
  }
  // The sync is reported before the balance is announced, so whoever reads the status on that
  // announcement sees this sync.
  auto account = reconcile_account(*client_, *shared_.db, *shared_.events, [&](double balance,
                                                                              const exchange::Balance& reported) {
    // Runs inside reconcile_account, once the balance is stored. The monitor is told of a sync
    // only if status, fills and settlements all went through before it.
    executor_.account_reconciled(reported);
    if (!why && shared_.exchange) shared_.exchange->synced(moonwake::now(), balance, exchange_trading_.value_or(false));
  });
  if (!account && !why) why = account.error();
  if (why && shared_.exchange) shared_.exchange->failed(*why);
  // Passed on after a clean pass too, when it is empty, so that an earlier failure does not
  // linger; report_failure below uses the same empty value to note the recovery.
  risk_.exchange_failed(why);
  report_failure("reconcile", "Exchange unreachable", why);
  last_failure_ = why;
  (void)verdict();
}

// Scoring is apart from reconcile(): a failure here is only logged and does not reach the risk
// state.
void Trader::score_weather() {
  auto scored = score_weather_results(*client_, *shared_.db, moonwake::now());
  if (!scored) {
    logger()->warn("{}", scored.error());
  } else if (*scored > 0) {
    logger()->info("scored {} settled weather markets", *scored);
  }
}

void Trader::report_failure(const std::string& key, const std::string& title, const std::optional<std::string>& why) {
  auto it = failing_.find(key);
  if (!why) {
    // Recovery is logged only if a failure was on record; a success after a success says nothing.
    if (it != failing_.end()) {
      logger()->info("{} works again", title);
      failing_.erase(it);
    }
    return;
  }
  // The same text again is silent, while a new text under the same key is announced. For
  // "timeout", "timeout", "refused", success: the first and third are announced, the second is
  // not, and the last logs the recovery.
  if (it != failing_.end() && it->second == *why) return;
  failing_[key] = *why;
  logger()->warn("{}: {}", title, *why);
  (void)shared_.events->publish(events::Error{key, *why});
  (void)shared_.events->publish(events::Notification{NotificationLevel::Warning, title, *why});
}

void Trader::scan(std::optional<MarketCategory> only, bool announce) {
  // A category's switch on the dashboard and in Settings is one key: on, it is synced and scanned.
  TradingConfig config = store::read_trading_config(*shared_.db->acquire());
  std::int32_t looked_at = 0;
  std::int32_t found = 0;
  std::vector<std::string> failed;
  std::vector<std::string> unscanned;
  // Taken by reference because discover_series appends to the category's list, and the added
  // series must still be there at the next scan.
  for (auto& category : options_.series) {
    if (only && category.category != *only) continue;
    // The switch also applies to a category named in a trigger: a disabled one is not scanned on
    // request.
    if (!config.categories.enabled(category.category)) continue;
    discover_series(category);
    const std::string word(json::word(category.category));
    CategoryScan& scan = scans_[category.category];
    auto open = sync_markets(*client_, *shared_.db, category);
    if (!open) {
      // The read times are left alone, so report_scanners can tell how old the last good read is.
      // The other categories are still scanned.
      scan.error = open.error();
      failed.push_back(label_of(category.category));
      report_failure("scan_" + word, label_of(category.category) + " markets not read", open.error());
      if (shared_.exchange) shared_.exchange->failed(open.error());
      continue;
    }
    scan.read = moonwake::now();
    scan.read_at = std::chrono::steady_clock::now();
    scan.error.reset();
    if (auto expired = expire_signals(*shared_.db, *shared_.events, category.category, *open); !expired) {
      logger()->warn("{}", expired.error());
    }
    SignalsMade made;
    if (scanners::Scanner* scanner = scanners_.find(category.category)) {
      // A scanner with a cycle of its own runs when it is due, or at once when asked to.
      auto steady = std::chrono::steady_clock::now();
      // A cycle of zero runs at every sync. With a sync each 60 s and a cycle of 300 s, the
      // scanner runs at about every fifth sync.
      bool due = announce || scanner->every().count() == 0 || !scan.scanned_at ||
                 steady - *scan.scanned_at >= scanner->every();
      if (due) {
        scanners::ScanResult result = scanner->scan({*open, moonwake::now(), config});
        // A scan with nothing to compute on yet (its sources' first data still to come) is
        // tried again at the next sync, not a cycle later.
        if (result.analysis || result.error || !result.candidates.empty()) scan.scanned_at = steady;
        scan.error = result.error;
        if (result.analysis) keep_analysis(category.category, *result.analysis);
        // Candidates are turned into signals even when the scan also reported an error. If that
        // step fails, its own error replaces the scanner's.
        auto signals = make_signals(*shared_.db, *shared_.events, category.category, *open, result.candidates,
                                    {options_.production});
        if (signals) {
          made = *signals;
        } else {
          scan.error = signals.error();
        }
      }
    } else {
      unscanned.push_back(label_of(category.category));
    }
    // Uses the same key as a failed market read, so a clean pass clears either kind of failure.
    report_failure("scan_" + word, label_of(category.category) + " scan failed", scan.error);
    looked_at += static_cast<std::int32_t>(open->size());
    found += static_cast<std::int32_t>(made.created);
    (void)shared_.events->publish(events::ScanCompleted{category.category, static_cast<std::int32_t>(open->size()),
                                                        static_cast<std::int32_t>(made.created)});
  }
  report_scanners();
  if (announce) {
    std::string what = only ? label_of(*only) + " scan" : "Scan of every category";
    auto join = [](const std::vector<std::string>& words) {
      std::string out;
      for (const auto& w : words) out += (out.empty() ? "" : ", ") + w;
      return out;
    };
    std::string text = what + " looked at " + std::to_string(looked_at) + " markets and made " +
                       std::to_string(found) + (found == 1 ? " signal" : " signals");
    if (!failed.empty()) text += "; the markets of " + join(failed) + " could not be read";
    if (!unscanned.empty()) text += "; no scanner runs for " + join(unscanned) + " yet";
    // An error is shown only when no market was seen and some read failed. A failed category
    // beside others that were read gives a warning, and no open markets with clean reads is still
    // a success.
    bool nothing_read = looked_at == 0 && !failed.empty();
    (void)shared_.events->publish(events::Notification{
        nothing_read ? NotificationLevel::Error : failed.empty() ? NotificationLevel::Success : NotificationLevel::Warning,
        nothing_read ? "Scan Failed" : "Scan Complete", text});
  }
}

void Trader::discover_series(CategorySeries& category) {
  const auto* row = categories::find(category.category);
  if (!row || !row->discovery) return;
  auto now = std::chrono::steady_clock::now();
  // The time is recorded only after a successful listing, so the 24 hours run from the last
  // success.
  if (auto last = discovered_.find(category.category);
      last != discovered_.end() && now - last->second < std::chrono::hours(24)) {
    return;
  }
  auto listed = client_->series(std::string(row->discovery->exchange_category));
  if (!listed) {
    // The table's series still sync; the next sync asks again.
    logger()->debug("series of {} not listed: {}", row->discovery->exchange_category, listed.error().text());
    return;
  }
  // Must be worked out before the next line adds the entry, or it would be false every time.
  bool first = !discovered_.count(category.category);
  discovered_[category.category] = now;
  for (const auto& s : *listed) {
    if (!s.ticker.starts_with(row->discovery->ticker_prefix)) continue;
    // The table's own series and those added earlier are not added twice, which would read their
    // markets twice at each sync.
    bool known = std::find(category.series.begin(), category.series.end(), s.ticker) != category.series.end();
    if (!known) category.series.push_back(s.ticker);
    // What settles each series is said once, for the log's reader to check against the station table.
    if (known && !first) continue;
    std::string settled_by;
    for (const auto& source : s.settlement_sources.value_or(std::vector<exchange::SettlementSource>{})) {
      settled_by += (settled_by.empty() ? "" : ", ") + source.name.value_or("?") + " " + source.url.value_or("");
    }
    logger()->info("{} series {} ({}){}{}", row->label, s.ticker, s.title.value_or(""), known ? "" : ", new",
                   settled_by.empty() ? "" : ", settled by " + settled_by);
  }
}

void Trader::keep_analysis(MarketCategory category, const std::string& analysis) {
  const auto* row = categories::find(category);
  if (!row || !row->analysis_key) return;
  auto writer = shared_.db->writer();
  // A failure to get the writer and a failure to write end up in one result. Either is only
  // logged, and the scan goes on without the stored analysis.
  auto kept = writer ? store::set_state(**writer, *row->analysis_key, analysis) : unexpected(writer.error());
  if (!kept) logger()->warn("cannot keep the {} analysis: {}", json::word(category), kept.error().message);
}

void Trader::report_scanners() {
  // Market data is stale once an enabled category has gone unread for two of its sync periods.
  TradingConfig config = store::read_trading_config(*shared_.db->acquire());
  std::vector<bus::ScannerReport> reports;
  std::optional<std::string> stale;
  std::optional<Time> oldest;
  auto now = std::chrono::steady_clock::now();
  for (const auto& category : options_.series) {
    if (!config.categories.enabled(category.category)) continue;
    const CategoryScan& scan = scans_[category.category];
    bus::ScannerReport r;
    r.category = std::string(json::word(category.category));
    r.has_scanner = scanners_.find(category.category) != nullptr;
    if (scan.read) r.last_run = format_rfc3339(*scan.read);
    r.last_error = scan.error;
    reports.push_back(std::move(r));
    if (scan.read && (!oldest || *scan.read < *oldest)) oldest = scan.read;
    // Age is measured on the steady clock, so a change of the system time cannot make data look
    // old or fresh; the wall time is only for display. With a sync each 60 s, a read counts as old
    // after more than 120 s.
    bool old = scan.read_at && now - *scan.read_at > 2 * options_.sync_every;
    // A category that was never read counts as stale only once an attempt has failed, so one still
    // waiting for its first read holds nothing back. The first stale category found supplies the
    // reason.
    if (!stale && (old || (!scan.read && scan.error))) {
      stale = label_of(category.category) + " markets " +
              (scan.read ? "were last read at " + format_rfc3339(*scan.read) : std::string("were never read")) +
              (scan.error ? " (" + *scan.error + ")" : "");
    }
  }
  risk_.market_data_stale(stale);
  if (shared_.exchange) {
    std::optional<std::string> error;
    for (const auto& r : reports) {
      if (r.last_error && !error) error = r.category + ": " + *r.last_error;
    }
    shared_.exchange->market_data(oldest, error);
    // The reports are moved away here, so the search for the first error above has to come before.
    shared_.exchange->scanners(std::move(reports));
  }
}

RiskVerdict Trader::verdict() {
  RiskVerdict v = risk_.check(*shared_.db->acquire());
  std::string state(word(v.state));
  if (shared_.exchange) {
    shared_.exchange->trading(state, v.reason.empty() ? std::nullopt : std::optional(v.reason));
  }
  // Said once when orders start to be held back for a new reason.
  if (v.reason != held_state_) {
    // An empty reason is remembered as well, so the same reason is announced again if it returns
    // after orders were free to go.
    held_state_ = v.reason;
    if (!v.reason.empty()) {
      logger()->info("orders held back: {}", v.reason);
      (void)shared_.events->publish(events::EngineStatusChanged{v.state != TradingState::Active, v.reason});
    }
  }
  // This depends on the wording of the risk check's reason: if the text no longer began with
  // "Today's", the stop loss notification would not be sent.
  if (v.state == TradingState::Reducing && v.reason.rfind("Today's", 0) == 0) {
    std::string day = format_sql_date(moonwake::now());
    // One notification a day, even if the state leaves the stop loss and enters it again within
    // that day.
    if (stop_loss_day_ != day) {
      stop_loss_day_ = day;
      (void)shared_.events->publish(events::Notification{NotificationLevel::Warning, "Stop loss", v.reason});
    }
  }
  return v;
}

void Trader::execute(const std::string& signal_id) {
  // The executor checks the trading state itself, once, inside the one execution at a time.
  said(signal_id, executor_.execute(signal_id));
  client_->prepare_order();
}

void Trader::execute_approved() {
  std::vector<std::string> ids;
  {
    // The inner block lets go of the connection before verdict() and the executor ask the pool for
    // theirs.
    auto conn = shared_.db->acquire();
    auto approved = store::approved_signal_ids(*conn);
    if (!approved || approved->empty()) return;
    ids = std::move(*approved);
  }
  // One look at the state for the whole sweep, rather than a line per waiting signal.
  if (auto v = verdict(); !v.may_buy()) {
    logger()->debug("{} approved signals wait: {}", ids.size(), v.reason);
    return;
  }
  // Each signal is tried in turn; one that fails or is held does not stop those after it.
  for (const auto& id : ids) said(id, executor_.execute(id));
}

// Other outcomes are not logged here.
void Trader::said(const std::string& signal_id, const Execution& done) {
  if (done.outcome == Execution::Outcome::Failed) logger()->warn("signal {} not executed: {}", signal_id, done.reason);
  if (done.outcome == Execution::Outcome::Held) logger()->info("signal {} waits: {}", signal_id, done.reason);
}

void Trader::close(const std::optional<std::vector<std::string>>& only) {
  // Selling reduces what is at stake, so neither a pause nor the stop loss holds it back.
  if (auto v = verdict(); !v.may_sell()) {
    (void)shared_.events->publish(
        events::Notification{NotificationLevel::Warning, "Positions not closed", "No order was placed: " + v.reason});
    return;
  }
  // Each close command gets a fresh random id. An empty list option means every position, while a
  // given list limits the sale to its tickers.
  auto closed = close_positions(*client_, *shared_.db, *shared_.events, Uuid::random_v4().to_string(), only,
                                options_.execution.slippage);
  if (!closed) {
    logger()->warn("closing positions failed: {}", closed.error());
    (void)shared_.events->publish(
        events::Notification{NotificationLevel::Error, "Positions not closed", closed.error()});
    return;
  }
  std::size_t sold = 0;
  std::size_t left = 0;
  for (const auto& c : *closed) {
    logger()->info("closing {}: {}{}", c.ticker, describe(c.outcome), c.detail.empty() ? "" : " (" + c.detail + ")");
    // A position sold earlier counts as sold, and one with nothing held counts as neither. Sold,
    // SoldBefore, NothingHeld and one other outcome give "Sold 2 positions; 1 still held", sent as
    // a warning.
    if (c.outcome == PositionClose::Outcome::Sold || c.outcome == PositionClose::Outcome::SoldBefore) {
      ++sold;
    } else if (c.outcome != PositionClose::Outcome::NothingHeld) {
      ++left;
    }
  }
  std::string text = "Sold " + std::to_string(sold) + (sold == 1 ? " position" : " positions");
  if (left > 0) text += "; " + std::to_string(left) + " still held (no bids, not trading or partly filled)";
  (void)shared_.events->publish(events::Notification{left > 0 ? NotificationLevel::Warning : NotificationLevel::Success,
                                                     "Positions closed", text});
}

}  // namespace moonwake::engine::trading
