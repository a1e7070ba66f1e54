// What the frame serves, seen from the frame: a service finds a request's route, checks the
// credentials of routes that need them, answers, and gives the frame's refusals its own form.
// The frame knows neither the service's state nor its route type.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.hpp"

namespace moonwake::net {

class Upgrade;  // net/upgrade.hpp

// What the frame does for a route before its handler, and where the handler runs.
struct Rules {
  Token token = Token::Public;
  Body body = Body::None;
  Runs runs = Runs::OnWorkers;
  bool upgrade = false;  // a WebSocket upgrade request goes to the service's Upgrade
};

// A request's route, as its service found it.
struct Found {
  bool path_known = false;               // some route has this path
  std::string allow;                     // the path's methods, for 405 and preflights
  std::vector<std::string_view> params;  // raw (still percent-encoded) segments of the {params}
  std::optional<std::size_t> route;      // the route for this method, by its place in the service
  Rules rules;                           // that route's rules
  std::string_view pattern;              // and its path pattern, for the log
};

class Service {
 public:
  virtual ~Service() = default;

  virtual Found find(Method method, std::string_view path) const = 0;

  // For a route whose rules need credentials, before its body is read: who the Authorization
  // header says is asking, handed back to handle(); nothing refuses the request (401).
  virtual std::optional<std::any> authenticate(std::size_t route, std::string_view authorization) const {
    return std::nullopt;
  }

  // The route's answer; it runs where the route's rules say.
  virtual Reply handle(std::size_t route, Request request, std::any caller) const = 0;

  // The service's form of a reply the frame refuses a request with: `plain` is the frame's own,
  // its status, a plain text saying why, and the headers the status needs (Allow, Retry-After).
  virtual Reply refusal(Reply plain) const { return plain; }

  // Where the upgrades of routes that take them go; none: they are answered as requests.
  virtual const Upgrade* upgrade() const { return nullptr; }

  // The frame is stopping: what outlives a request (live sessions) should end now.
  virtual void stopping() const {}
};

// A route table's match as the frame reads it.
template <class R>
Found found_in(const RouteTable<R>& table, Method method, std::string_view path) {
  auto m = table.find(method, path);
  Found found{m.path_known, std::move(m.allow), std::move(m.params), std::nullopt, {}, {}};
  if (m.route != nullptr) {
    found.route = m.index;
    found.rules = Rules{m.route->token, m.route->body, m.route->runs, m.route->upgrade};
    found.pattern = m.route->path;
  }
  return found;
}

// A service of plain routes (handlers of the request alone) and its form of refusals.
class RouteService : public Service {
 public:
  using Refusal = std::function<Reply(Reply plain)>;
  explicit RouteService(RouteTable<Route> routes, Refusal refusal = {})
      : routes_(std::move(routes)), refusal_(std::move(refusal)) {}

  Found find(Method method, std::string_view path) const override { return found_in(routes_, method, path); }
  Reply handle(std::size_t route, Request request, std::any) const override { return routes_[route].handler(request); }
  Reply refusal(Reply plain) const override { return refusal_ ? refusal_(std::move(plain)) : plain; }

 private:
  RouteTable<Route> routes_;
  Refusal refusal_;
};

}  // namespace moonwake::net
