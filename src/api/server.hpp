// The engine API service on net's frame: ApiState, the token check and the routes of every
// module plugged into it, live sessions for its upgrades. Its refusals are the frame's plain
// text, but for a missing token and a handler that failed, which the interface reads in the
// envelope.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.hpp"
#include "api/state.hpp"
#include "auth/claims.hpp"
#include "net/server.hpp"
#include "shared/expected.hpp"

namespace moonwake::api {

// Checks the Authorization header of a request to a route that needs a token.
using Authenticator = std::function<std::optional<moonwake::auth::Claims>(const ApiState&, std::string_view authorization)>;

struct ServerOptions : net::ServerOptions {
  ServerOptions() { port = 3847; }
  Authenticator authenticate;  // unset: every token is refused
};

// The service's form of a refusal of the frame.
Reply refusal(Reply plain);

class Server {
 public:
  // Binds 127.0.0.1 (and ::1 where the machine has it) on the options' port and starts serving.
  static Expected<std::unique_ptr<Server>, std::string> start(std::shared_ptr<const ApiState> state,
                                                                RouteTable routes, ServerOptions options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return frame_->port(); }
  // Stops accepting, lets requests in flight finish within the grace period, ends the live
  // sessions, closes every connection and joins the threads. Safe to call more than once.
  void stop() { frame_->stop(); }

 private:
  explicit Server(std::unique_ptr<net::Server> frame) : frame_(std::move(frame)) {}
  std::unique_ptr<net::Server> frame_;
};

}  // namespace moonwake::api
