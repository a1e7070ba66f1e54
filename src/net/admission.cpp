/*
 * Decides what becomes of a freshly accepted socket: it gets a free place, takes over from a
 * waiting connection, or is answered 503 and closed. admit() counts a connection in, and leave()
 * must follow once for each one it returned, since wait_drained() sleeps until that count is zero.
 * Body grants share one atomic counter instead of the lock. A coroutine watches an activity
 * counter and trims the heap after a period in which it did not move.
 */
#include "net/admission.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/offload.hpp"
#include "shared/log.hpp"

namespace moonwake::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

auto logger() {
  static auto l = log::get("moonwake::net");
  return l;
}

// The answer to a connection over the cap, written only if the socket takes it at once.
void turn_away(tcp::socket& socket) {
  static const std::string busy = [] {
    std::string text = "Service unavailable: too many connections are open";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + text;
  }();
  boost::system::error_code ignored;
  // Non-blocking, so a peer that does not read cannot hold up the accepting thread.
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(busy), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

// The first call passes whatever the clock says. With failures at 0, 0.3, 0.7 and 1.2 seconds, the
// first passes with held 0, the next two are counted, and the last passes with held 2.
bool Throttle::allow(Clock::time_point now, std::uint64_t& held) {
  if (logged_ && now - last_ < std::chrono::seconds(1)) {
    ++held_;
    return false;
  }
  logged_ = true;
  last_ = now;
  held = std::exchange(held_, 0);
  return true;
}

void AcceptFailures::failed(const boost::system::error_code& ec) {
  std::uint64_t held = 0;
  if (!throttle_.allow(Throttle::Clock::now(), held)) return;
  if (held > 0) {
    logger()->warn("accept failed: {} ({} more since the last report)", ec.message(), held);
  } else {
    logger()->warn("accept failed: {}", ec.message());
  }
}

void AcceptFailures::recovered() {
  if (auto held = throttle_.take_held()) {
    logger()->warn("accept failed {} more times before it recovered", held);
  }
}

std::shared_ptr<Connection> ConnectionCap::admit(tcp::socket socket) {
  std::shared_ptr<Connection> displaced;
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    if (active_ >= max_) {
      // The oldest that waits for a request: an idle keep-alive connection, or one that never
      // sent a whole header.
      for (auto& weak : connections_) {
        auto c = weak.lock();
        // exchange() claims a connection once, so two newcomers cannot both count on its place. It
        // stays in active_ until it leaves: with a cap of 2, active_ is 3 meanwhile.
        if (c && c->idle && !c->evicted.exchange(true)) {
          displaced = std::move(c);
          break;
        }
      }
    }
    if (active_ < max_ || displaced) {
      conn = std::make_shared<Connection>(std::move(socket));
      connections_.push_back(conn);
      ++active_;
    }
  }
  if (displaced) {
    // The stream is touched on its own executor. idle is read again there because a request may
    // have arrived since the pick; that connection is then left to finish.
    asio::post(displaced->stream.get_executor(), [displaced] {
      if (displaced->idle) displaced->stream.cancel();
    });
  }
  if (!conn) {
    turn_away(socket);
    if (std::uint64_t held = 0; turned_away_.allow(Throttle::Clock::now(), held)) {
      if (held > 0) {
        logger()->warn("refused a connection: {} are open and busy ({} more since the last report)", max_, held);
      } else {
        logger()->warn("refused a connection: {} are open and busy", max_);
      }
    }
  }
  return conn;
}

void ConnectionCap::leave() {
  std::lock_guard lock(mutex_);
  if (--active_ == 0) drained_.notify_all();
}

void ConnectionCap::close_idle() {
  std::lock_guard lock(mutex_);
  for (auto& weak : connections_) {
    if (auto conn = weak.lock()) {
      asio::post(conn->stream.get_executor(), [conn] {
        if (conn->idle) conn->stream.cancel();
      });
    }
  }
}

void ConnectionCap::wait_drained(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  drained_.wait_for(lock, grace, [this] { return active_ == 0; });
}

bool BodyGrant::take(std::size_t n) {
  std::size_t current = used_.load();
  do {
    // Subtracting from the budget keeps current + n from overflowing. With a budget of 100 and 70
    // used, 40 is refused (70 > 60) and 30 just fits; a failed exchange reloads current and the
    // check runs again.
    if (n > budget_ || current > budget_ - n) return false;
  } while (!used_.compare_exchange_weak(current, current + n));
  held_ += n;
  return true;
}

asio::awaitable<void> MemoryTrim::run(asio::thread_pool& pool) {
#if defined(__GLIBC__)
  std::uint64_t seen = activity_.load();
  bool trimmed = true;
  for (;;) {
    timer_.expires_after(quiet_);
    auto [ec] = co_await timer_.async_wait(use_tuple);
    // stopped_ is checked as well because a cancel that finds no pending wait, as during a trim,
    // has no effect; the loop then ends at its next wake.
    if (ec || stopped_) co_return;
    std::uint64_t now = activity_.load();
    if (now != seen) {
      seen = now;
      trimmed = false;
      continue;
    }
    // One trim per quiet spell: later wakes do nothing until the counter moves again.
    if (trimmed) continue;
    trimmed = true;
    auto trim = [] { return ::malloc_trim(0); };
    co_await run_on<int>(pool, trim);
  }
#else
  co_return;
#endif
}

void MemoryTrim::stop() {
  stopped_ = true;
  asio::post(timer_.get_executor(), [this] { timer_.cancel(); });
}

}  // namespace moonwake::net
