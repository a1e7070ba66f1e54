// The trading loop: keeps the store in step with the exchange (account, settlements, the
// enabled categories' markets), turns each scanner's candidates into signals, and executes
// approved signals the moment their approval is announced — unless the trading state holds
// orders back (risk.hpp), which it reports with its reason, with each scanner's last run and
// error and the age of the market data. Reconciliation and settlement go on whatever the state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bus/exchange_monitor.hpp"
#include "engine/bus/hub.hpp"
#include "store/pool.hpp"
#include "engine/trading/execution.hpp"
#include "engine/trading/risk.hpp"
#include "engine/scanners/scanner.hpp"
#include "engine/trading/sync.hpp"
#include "exchange/client.hpp"

namespace moonwake::engine::trading {

struct TraderOptions {
  std::chrono::milliseconds tick{1'000};             // how often approved signals are looked for
  std::chrono::milliseconds reconcile_every{10'000};  // the account and settlements
  std::chrono::milliseconds sync_every{60'000};       // each enabled category's markets, then its scanner
  std::chrono::milliseconds weather_results_every{60'000};  // the settled weather markets' scores
  bool orders_allowed = true;  // false: production without live trading; every order is refused
  // exchange = "production": real money, which auto-bet risks on the weather model only once
  // its calibration shows it beats the market.
  bool production = false;
  ExecutionSettings execution;
  std::vector<CategorySeries> series = default_series();
};

// What the loop shares with the service beside it: the store, the hub of events and the status
// it reports to (null: none is read).
struct Shared {
  std::shared_ptr<store::Pool> db;
  std::shared_ptr<bus::EventHub> events;
  std::shared_ptr<bus::ExchangeMonitor> exchange;
};

class Trader {
 public:
  Trader(Shared shared, std::unique_ptr<exchange::ExchangeClient> client,
         TraderOptions options, scanners::Registry scanners = {});
  ~Trader();

  // Listens on the hub from now on (call before the service takes requests) and runs the loop.
  void start();
  void stop();

  // One pass of the loop at `now`; the loop calls it every tick, tests call it directly.
  void tick(std::chrono::steady_clock::time_point now);
  // What the loop does with an event from the hub: an approval, a scan trigger, a close command.
  void on_event(const ServerEvent& event);

  // The trading state now, as every order is checked against it; the status route is told.
  RiskVerdict verdict();

 private:
  void reconcile();
  void score_weather();
  // Syncs the categories (all enabled ones, or the one named) and runs their scanners.
  void scan(std::optional<MarketCategory> only, bool announce);
  void execute(const std::string& signal_id);
  void execute_approved();
  // Logs what came of an execution that did not go through.
  void said(const std::string& signal_id, const Execution& done);
  void close(const std::optional<std::vector<std::string>>& only);
  void run(bus::Receiver receiver);
  // Says a failure once when it starts or changes (log, Error and a warning Notification), and
  // once when it mends; `key` names what failed.
  void report_failure(const std::string& key, const std::string& title, const std::optional<std::string>& why);
  void report_scanners();
  void keep_analysis(MarketCategory category, const std::string& analysis);
  // Adds the series the exchange lists for a category with discovery, once a day.
  void discover_series(CategorySeries& category);

  Shared shared_;
  std::unique_ptr<exchange::ExchangeClient> client_;
  TraderOptions options_;
  scanners::Registry scanners_;
  Risk risk_;
  Executor executor_;
  std::optional<std::chrono::steady_clock::time_point> last_reconcile_;
  std::optional<std::chrono::steady_clock::time_point> last_sync_;
  std::optional<std::chrono::steady_clock::time_point> last_weather_results_;
  std::optional<bool> exchange_trading_;
  std::string stop_loss_day_;                 // the UTC day the stop loss was announced for
  std::optional<std::string> last_failure_;  // of the last reconciliation, if it failed
  std::map<std::string, std::string> failing_;  // what fails now, by what it is, as last said
  // Each category's scan: when its markets were last read whole, and what failed since.
  struct CategoryScan {
    std::optional<Time> read;
    std::optional<std::chrono::steady_clock::time_point> read_at;
    std::optional<std::string> error;
    std::optional<std::chrono::steady_clock::time_point> scanned_at;  // its scanner's last run
  };
  std::map<MarketCategory, CategoryScan> scans_;
  std::map<MarketCategory, std::chrono::steady_clock::time_point> discovered_;
  std::string held_state_;
  std::atomic<bool> running_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace moonwake::engine::trading
