// The paper exchange over HTTP: the exchange's paths below /trade-api/v2, its fixed-point
// records with every field its published models require, cursors and error bodies, request
// signatures checked against the account's public key, its own 429 from read and write budgets,
// and faults on request for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "exchange/pacing.hpp"
#include "exchange/signing.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "paper/exchange.hpp"
#include "shared/expected.hpp"

namespace moonwake::paper {

inline constexpr std::string_view api_prefix = "/trade-api/v2";

// Misbehaviour a test asks for; each count is used up one request at a time.
struct Faults {
  std::atomic<int> latency_ms{0};          // every request waits this long first
  std::atomic<int> server_errors{0};       // the next requests answer 503
  std::atomic<int> too_many_requests{0};   // the next requests answer 429
  std::atomic<int> lose_created_replies{0};  // the next creates are placed, then answered too late
  std::atomic<int> reset_connections{0};     // the next requests are handled, then their connection drops mid-reply
  std::atomic<int> lost_reply_delay_ms{3'000};
};

struct PaperAccess {
  std::optional<exchange::VerifyingKey> key;  // unset: signed routes refuse everything
  std::optional<std::string> key_id;          // set: only this id is accepted
  std::chrono::seconds clock_skew{30};        // how far a signature's timestamp may stray
  exchange::Tier tier = exchange::Tier::Basic;
};

// Whether the paper exchange has its markets to offer: one fed from the exchange's public data
// answers 503 with the reason until its first read of them went through, rather than an empty
// list the engine would take for every market closed.
class Readiness {
 public:
  void set(std::optional<std::string> why) {
    std::lock_guard lock(mutex_);
    why_ = std::move(why);
  }
  std::optional<std::string> why() const {
    std::lock_guard lock(mutex_);
    return why_;
  }
  // Once the market data has gone unread too long, its reads and new orders are refused with
  // the reason, rather than answered from a list that no longer says what is open.
  void set_stale(std::optional<std::string> why) {
    std::lock_guard lock(mutex_);
    stale_ = std::move(why);
  }
  std::optional<std::string> stale() const {
    std::lock_guard lock(mutex_);
    return stale_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> why_;
  std::optional<std::string> stale_;
};

struct PaperService {
  std::shared_ptr<PaperExchange> exchange;
  PaperAccess access;
  std::shared_ptr<Faults> faults = std::make_shared<Faults>();
  std::shared_ptr<Readiness> readiness = std::make_shared<Readiness>();
  // Called as each order arrives, before it is matched (benchmarks time the engine by it); a
  // reason refuses the order, e.g. a book that could not be read afresh.
  std::function<std::optional<std::string>(const exchange::CreateOrder&)> on_order;
  // Called once an order is placed or canceled, before it is answered: the account is kept
  // (written to its file) by then, as the exchange keeps an order it has acknowledged.
  std::function<Expected<Done, std::string>()> keep_account;
};

net::Router routes(std::shared_ptr<PaperService> service);

// What the frame refuses before a route's handler runs (an unknown path, a method the path does
// not take, a body too large or not JSON), in the exchange's error body as the routes' own
// refusals are: its status, a code for it, and the frame's reason as the message.
net::Reply refusal(net::Reply plain);

// The routes on a loopback port (options.port; 0 for any free one), refusing as above.
Expected<std::unique_ptr<net::Server>, std::string> serve(net::Router routes, net::ServerOptions options);

}  // namespace moonwake::paper
