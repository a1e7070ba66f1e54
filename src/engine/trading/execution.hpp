// Executing an approved signal: the trading state checked, its market looked up by ticker and
// its price and limits checked again at this moment on what the order costs after the fee, for
// no more contracts than the approval asked for, then one immediate-or-cancel limit order on the
// market's price grid, priced no worse than the signal's price plus the allowed slippage, whose
// client id comes from the signal — so a retry, a second approval or a restart after a crash
// finds the same order instead of placing another. Its fills are recorded through the ledger.
// One execution runs at a time, so two approvals together never pass a limit together.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/bus/hub.hpp"
#include "engine/trading/ledger.hpp"
#include "engine/trading/risk.hpp"
#include "exchange/client.hpp"
#include "exchange/fees.hpp"
#include "shared/models.hpp"
#include "store/pool.hpp"
#include "store/rows.hpp"

namespace moonwake::engine::trading {

struct ExecutionSettings {
  Dollars slippage = Dollars::from_cents(1);  // how much worse than the signal's price a fill may be
  exchange::FeeSchedule fees;                 // what a taker pays, counted before deciding
};

struct Execution {
  enum class Outcome {
    Filled,        // a trade was recorded (TradeExecuted published)
    NothingFilled, // the order went out and nothing filled: a canceled trade was recorded
    Expired,       // the market moved past the edge, closed, or a limit holds it back: no order
    NotApproved,   // no approved signal has this id
    Held,          // the trading state holds orders back now: the signal stays approved
    Failed,        // the exchange or the store failed; the signal stays approved for a retry
  };
  Outcome outcome = Outcome::Failed;
  std::string reason;
  std::optional<Trade> trade;
};

class Executor {
 public:
  Executor(exchange::ExchangeClient& client, std::shared_ptr<store::Pool> pool, std::shared_ptr<bus::EventHub> hub,
           Risk& risk, ExecutionSettings settings = {})
      : client_(client), pool_(std::move(pool)), hub_(std::move(hub)), risk_(risk), settings_(settings) {}

  // Told of each trade found under an order's id that is not the order's.
  void on_mismatch(std::function<void(const ledger::Mismatch&)> f) { on_mismatch_ = std::move(f); }

  Execution execute(const std::string& signal_id);
  // The store now holds the exchange's positions and `balance` is the exchange's: what filled
  // before is counted there.
  void account_reconciled(const exchange::Balance& balance);

 private:
  Execution expire(const std::string& signal_id, std::string reason);
  // Records the trade of the signal's order (once, whoever calls) and moves the signal to executed.
  Execution record(const store::SignalRow& signal, Side side, const exchange::Order& placed);
  void report_mismatch(const ledger::Mismatch& mismatch);

  std::mutex one_at_a_time_;
  exchange::ExchangeClient& client_;
  std::shared_ptr<store::Pool> pool_;
  std::shared_ptr<bus::EventHub> hub_;
  Risk& risk_;
  ExecutionSettings settings_;
  std::function<void(const ledger::Mismatch&)> on_mismatch_;
  std::map<std::string, Contracts> filled_since_reconcile_;  // by ticker, this engine's own orders
  Dollars spent_since_reconcile_;                            // what those orders cost, fees included
  std::optional<exchange::Balance> reconciled_balance_;      // with its break-down by shard
};

}  // namespace moonwake::engine::trading
