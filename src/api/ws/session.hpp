// One live WebSocket connection: the greeting, a sending task that forwards every event of the
// hub, and a receiving task that carries out the client's commands. When one task ends, the
// other is stopped.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/state.hpp"

namespace moonwake::api::ws {

inline constexpr std::size_t max_incoming_message = 64 * 1024;

// Completes the upgrade of `request` on `stream` and serves the connection until it ends. Commands
// that change the store run on `writers`, the others on `workers`.
boost::asio::awaitable<void> serve_websocket(boost::beast::tcp_stream stream,
                                             boost::beast::http::request<boost::beast::http::string_body> request,
                                             std::shared_ptr<const ApiState> state,
                                             boost::asio::thread_pool& workers, boost::asio::thread_pool& writers);

}  // namespace moonwake::api::ws
