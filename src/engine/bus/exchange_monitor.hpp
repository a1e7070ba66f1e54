// What the service knows of the engine's link to the exchange: the environment and whether it
// trades for real, set at start; the last sync, the balance and the last error, reported by the
// engine as it works. The exchange status route reads it; the key file is checked afresh on each
// read, so that a mended key shows at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/time.hpp"

namespace moonwake::bus {

// One scanner as the engine last ran it.
struct ScannerReport {
  std::string category;
  bool has_scanner = false;             // false: the category's markets are synced, nothing proposes
  std::optional<std::string> last_run;  // RFC 3339, of the last scan that read its markets
  std::optional<std::string> last_error;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
    f("has_scanner", s.has_scanner);
    f("last_run", s.last_run);
    f("last_error", s.last_error);
  }
};

struct ExchangeStatusReport {
  std::string environment = "paper";  // paper, demo, production, none
  bool live = false;                   // real money moves (production with live_trading)
  bool trading_enabled = true;         // orders may be placed in this environment at all
  bool key_id_set = false;
  std::string key_file;                // the full path where the key is expected
  std::string key_file_state = "missing";  // missing, unreadable, readable_by_others, not_a_key, ok
  std::optional<std::string> key_problem;  // what is wrong with the key file and how to mend it
  bool connected = false;
  std::optional<std::string> last_sync;    // RFC 3339
  std::optional<double> balance;
  std::optional<bool> exchange_trading;    // the exchange's own trading_active
  std::optional<std::string> last_error;
  // What the trading loop does now: active, reducing (only closing what is held) or halted, why
  // orders are held back in words a user can act on, how old its market data is, each scanner,
  // and the last trade found under another order's id.
  std::string trading_state = "halted";
  std::optional<std::string> orders_held_because = std::string("the trading loop has not started");
  std::optional<double> market_data_age_seconds;
  std::optional<std::string> market_data_error;
  std::vector<ScannerReport> scanners;
  std::optional<std::string> ledger_mismatch;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("environment", s.environment);
    f("live", s.live);
    f("trading_enabled", s.trading_enabled);
    f("key_id_set", s.key_id_set);
    f("key_file", s.key_file);
    f("key_file_state", s.key_file_state);
    f("key_problem", s.key_problem);
    f("connected", s.connected);
    f("last_sync", s.last_sync);
    f("balance", s.balance);
    f("exchange_trading", s.exchange_trading);
    f("last_error", s.last_error);
    f("trading_state", s.trading_state);
    f("orders_held_because", s.orders_held_because);
    f("market_data_age_seconds", s.market_data_age_seconds);
    f("market_data_error", s.market_data_error);
    f("scanners", s.scanners);
    f("ledger_mismatch", s.ledger_mismatch);
  }
};

class ExchangeMonitor {
 public:
  ExchangeMonitor(std::string environment, bool live, bool trading_enabled, std::filesystem::path key_file);

  // A sync went through: connected, with the exchange's balance and trading state.
  void synced(Time at, double balance, bool exchange_trading);
  // A call failed: not connected until the next sync goes through.
  void failed(std::string error);
  // The trading state and why orders are held back (nullopt: they are not).
  void trading(std::string state, std::optional<std::string> held_because);
  // When the markets were last read whole, and what failed since, if anything.
  void market_data(std::optional<Time> last_read, std::optional<std::string> error);
  void scanners(std::vector<ScannerReport> scanners);
  void ledger_mismatch(std::string text);

  // The report as of now, the key file looked at again; `key_id_set` comes from the store.
  ExchangeStatusReport report(bool key_id_set) const;

 private:
  mutable std::mutex mutex_;
  ExchangeStatusReport state_;
  std::optional<Time> market_data_read_;
  std::filesystem::path key_file_;
};

}  // namespace moonwake::bus
