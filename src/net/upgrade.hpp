// The hook a service hands WebSocket upgrades to: the connection, past its upgrade request, and
// the frame's pools for the work the session does off the I/O threads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace moonwake::net {

struct Pools {
  boost::asio::thread_pool& workers;
  boost::asio::thread_pool& writers;  // changes to the store, one at a time
};

class Upgrade {
 public:
  virtual ~Upgrade() = default;
  // Completes the upgrade of `request` on `stream` and serves the connection until it ends.
  virtual boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream,
                                             boost::beast::http::request<boost::beast::http::string_body> request,
                                             Pools pools) const = 0;
};

}  // namespace moonwake::net
