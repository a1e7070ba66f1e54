/*
 * Keeps the latest state of the exchange link for status reports. The constructor sets what stays
 * fixed, the update methods each overwrite their own fields under one mutex, and `report` copies
 * the whole state under the same mutex, then adds the age of the market data and a fresh look at
 * the key file.
 */
#include "engine/bus/exchange_monitor.hpp"

#include <cmath>

#include "exchange/signing.hpp"

namespace moonwake::bus {

namespace {

std::string state_word(exchange::KeyFileState state) {
  switch (state) {
    case exchange::KeyFileState::Ok: return "ok";
    case exchange::KeyFileState::Missing: return "missing";
    case exchange::KeyFileState::Unreadable: return "unreadable";
    case exchange::KeyFileState::ReadableByOthers: return "readable_by_others";
    case exchange::KeyFileState::NotAKey: return "not_a_key";
  }
  // Reached only by a value outside the named cases; with no `default` above, compilers can warn
  // about a case left out.
  return "unreadable";
}

}  // namespace

ExchangeMonitor::ExchangeMonitor(std::string environment, bool live, bool trading_enabled,
                                 std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {
  state_.environment = std::move(environment);
  state_.live = live;
  state_.trading_enabled = trading_enabled;
  state_.key_file = key_file_.string();
}

void ExchangeMonitor::synced(Time at, double balance, bool exchange_trading) {
  std::lock_guard lock(mutex_);
  state_.connected = true;
  state_.last_sync = format_rfc3339(at);
  state_.balance = balance;
  state_.exchange_trading = exchange_trading;
  state_.last_error.reset();
}

// The last sync time and balance stay as they were, so a report can show old figures beside
// `connected` false until `synced` is called again.
void ExchangeMonitor::failed(std::string error) {
  std::lock_guard lock(mutex_);
  state_.connected = false;
  state_.last_error = std::move(error);
}

void ExchangeMonitor::trading(std::string state, std::optional<std::string> held_because) {
  std::lock_guard lock(mutex_);
  state_.trading_state = std::move(state);
  state_.orders_held_because = std::move(held_because);
}

// Both values are replaced on each call, so an empty `last_read` means the next report computes no
// age.
void ExchangeMonitor::market_data(std::optional<Time> last_read, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  market_data_read_ = last_read;
  state_.market_data_error = std::move(error);
}

void ExchangeMonitor::scanners(std::vector<ScannerReport> scanners) {
  std::lock_guard lock(mutex_);
  state_.scanners = std::move(scanners);
}

void ExchangeMonitor::ledger_mismatch(std::string text) {
  std::lock_guard lock(mutex_);
  state_.ledger_mismatch = std::move(text);
}

ExchangeStatusReport ExchangeMonitor::report(bool key_id_set) const {
  ExchangeStatusReport out;
  {
    // Held for the copy only: the key file is read after the lock is released, so slow storage
    // does not hold up the update methods.
    std::lock_guard lock(mutex_);
    out = state_;
    if (market_data_read_) {
      out.market_data_age_seconds = std::floor(std::chrono::duration<double>(moonwake::now() - *market_data_read_).count());
    }
  }
  out.key_id_set = key_id_set;
  // Loaded to be sure it is a key, then dropped; nothing of it leaves this function.
  auto usable = exchange::SigningKey::load(key_file_);
  out.key_file_state = usable ? "ok" : state_word(usable.error().state);
  // Where no exchange is reached nothing needs the key: its state is told, never as a problem.
  if (!usable && out.environment != "none") out.key_problem = usable.error().message;
  return out;
}

}  // namespace moonwake::bus
