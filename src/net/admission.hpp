// What the service lets in and how much it lets each hold: the cap on open connections, the
// budget for request bodies in flight, throttled reports of what was refused, and the memory a
// burst leaves behind, handed back once the service is quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace moonwake::net {

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : stream(std::move(s)) {}
  boost::beast::tcp_stream stream;
  std::atomic<bool> idle{true};      // waiting for a request
  std::atomic<bool> evicted{false};  // asked to make room for a new connection
};

// Lets one line a second through and counts those it holds back, so that a failure repeated
// many times a second (running out of descriptors) is reported without flooding the log.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether to log now; if so, `held` is how many were held back since the last line.
  bool allow(Clock::time_point now, std::uint64_t& held);
  // How many were held back since the last line; starts the count over.
  std::uint64_t take_held() { return std::exchange(held_, 0); }

 private:
  Clock::time_point last_{};
  bool logged_ = false;
  std::uint64_t held_ = 0;
};

// Reports failures to accept a connection (used from the acceptors' context only).
class AcceptFailures {
 public:
  void failed(const boost::system::error_code& ec);
  // After an accept succeeds: how many failed since the last line, if any.
  void recovered();

 private:
  Throttle throttle_;
};

// Connections open at once, up to a cap. At the cap a new connection takes the place of the
// oldest one that waits for a request; when none waits it is answered 503 and closed, which
// keeps descriptors and memory for those being served.
class ConnectionCap {
 public:
  explicit ConnectionCap(std::size_t max) : max_(max) {}
  // The new connection, or nullptr when it was turned away. Called from the acceptors' context.
  std::shared_ptr<Connection> admit(boost::asio::ip::tcp::socket socket);
  // A connection admit() answered has ended.
  void leave();
  // Connections waiting for a request close now; those with a request in flight finish it.
  void close_idle();
  // Waits until every connection has ended, or for `grace` at most.
  void wait_drained(std::chrono::milliseconds grace);

 private:
  const std::size_t max_;
  std::mutex mutex_;  // guards connections_ and active_
  std::condition_variable drained_;
  std::list<std::weak_ptr<Connection>> connections_;  // in the order they were accepted
  std::size_t active_ = 0;
  Throttle turned_away_;
};

// A request's share of the budget for bodies in flight, given back once the grant is destroyed.
class BodyGrant {
 public:
  BodyGrant(std::atomic<std::size_t>& used, std::size_t budget) : used_(used), budget_(budget) {}
  BodyGrant(const BodyGrant&) = delete;
  BodyGrant& operator=(const BodyGrant&) = delete;
  ~BodyGrant() {
    if (held_ > 0) used_ -= held_;
  }
  // False when n more bytes would go over the budget.
  bool take(std::size_t n);

 private:
  std::atomic<std::size_t>& used_;
  const std::size_t budget_;
  std::size_t held_ = 0;
};

// Request bodies being received at once, over all connections, in bytes.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes) : budget_(bytes) {}
  BodyGrant grant() { return BodyGrant(used_, budget_); }

 private:
  std::atomic<std::size_t> used_{0};
  const std::size_t budget_;
};

// glibc keeps what a burst freed (bodies, parsed documents, events) in its arenas; once the
// service has been quiet for a moment it is handed back, off the I/O threads.
class MemoryTrim {
 public:
  MemoryTrim(boost::asio::io_context& context, std::chrono::milliseconds quiet) : timer_(context), quiet_(quiet) {}
  // A connection or request came or went.
  void note_activity() { ++activity_; }
  // Runs on the context given above until stop(); the trimming itself runs on `pool`.
  boost::asio::awaitable<void> run(boost::asio::thread_pool& pool);
  // From any thread.
  void stop();

 private:
  std::atomic<std::uint64_t> activity_{0};
  std::atomic<bool> stopped_{false};
  boost::asio::steady_timer timer_;
  const std::chrono::milliseconds quiet_;
};

}  // namespace moonwake::net
