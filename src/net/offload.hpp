// Running blocking work (store statements, hashing) off the I/O threads.
#pragma once

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace moonwake::net {

// Runs f on the pool and resumes the caller on its own executor with f's result. (co_spawn would
// queue each completion behind every job already waiting in the pool, so a burst of requests
// would all answer only when the last one is done.)
template <class R, class F>
boost::asio::awaitable<R> run_on(boost::asio::thread_pool& pool, F& f) {
  namespace asio = boost::asio;
  auto initiate = [&pool, &f](auto handler) {
    auto home = asio::get_associated_executor(handler);
    asio::post(pool, [&f, home, handler = std::move(handler)]() mutable {
      R result = f();
      asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(initiate, asio::use_awaitable);
}

}  // namespace moonwake::net
