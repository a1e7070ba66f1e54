// Routes as the engine API's route modules declare them: net's requests and replies, handlers of
// the service's state and the request, and the token rule the service checks before the body.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/state.hpp"
#include "auth/claims.hpp"
#include "net/router.hpp"

namespace moonwake::api {

using net::Body;
using net::BodySource;
using net::json_reply;
using net::Method;
using net::method_name;
using net::parse_method;
using net::Reply;
using net::Runs;
using net::text_reply;
using net::Token;

struct Request : net::Request {
  std::optional<moonwake::auth::Claims> claims;  // set on routes that need a token
};

using Handler = std::function<Reply(const ApiState&, const Request&)>;

struct Route {
  Method method;
  std::string path;  // "/api/v1/scanners/{name}/toggle": a {param} stands for one segment
  Token token;
  Body body;
  Handler handler;
  Runs runs = Runs::OnWorkers;
  bool upgrade = false;  // a WebSocket upgrade request is handed to a live session instead
};

using Router = std::vector<Route>;

// The merged routers of every module.
using RouteTable = net::RouteTable<Route>;

}  // namespace moonwake::api
