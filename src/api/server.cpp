/*
 * Connects the API's routes, state and authenticator to the general network server. For a request,
 * find looks in the route table, authenticate turns the authorization text into claims, and handle
 * runs the chosen handler with them. All of these work on one table and one shared state, fixed at
 * construction.
 */
#include "api/server.hpp"

#include <utility>

#include "api/ws/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api {

namespace {

class ApiService final : public net::Service {
 public:
  ApiService(std::shared_ptr<const ApiState> state, RouteTable routes, Authenticator authenticate)
      : state_(std::move(state)),
        routes_(std::move(routes)),
        authenticate_(std::move(authenticate)),
        live_(ws::live_sessions(state_)) {}

  net::Found find(Method method, std::string_view path) const override {
    return net::found_in(routes_, method, path);
  }

  std::optional<std::any> authenticate(std::size_t, std::string_view authorization) const override {
    // Without a configured authenticator no caller gets claims.
    if (!authenticate_) return std::nullopt;
    auto claims = authenticate_(*state_, authorization);
    if (!claims) return std::nullopt;
    return std::any(std::move(*claims));
  }

  Reply handle(std::size_t route, net::Request request, std::any caller) const override {
    Request r{std::move(request), {}};
    // The pointer form of any_cast gives null for an empty caller instead of throwing, so the
    // request then keeps its default claims.
    if (auto* claims = std::any_cast<moonwake::auth::Claims>(&caller)) r.claims = std::move(*claims);
    // The index is used directly, so it must come from this same table.
    return routes_[route].handler(*state_, r);
  }

  // The qualifier is needed: a plain refusal would name this member and not the free function.
  Reply refusal(Reply plain) const override { return api::refusal(std::move(plain)); }

  const net::Upgrade* upgrade() const override { return live_.get(); }

  // Live sessions end when the hub closes.
  void stopping() const override {
    if (state_->events) state_->events->close();
  }

 private:
  std::shared_ptr<const ApiState> state_;
  RouteTable routes_;
  Authenticator authenticate_;
  std::shared_ptr<const net::Upgrade> live_;
};

}  // namespace

Reply refusal(Reply plain) {
  // Only 401 and 500 get the JSON error envelope; other replies pass unchanged.
  if (plain.status != 401 && plain.status != 500) return plain;
  Reply reply = json_reply(error_envelope(plain.body), plain.status);
  // The new reply starts without the old headers, so they are carried over.
  reply.headers = std::move(plain.headers);
  return reply;
}

Expected<std::unique_ptr<Server>, std::string> Server::start(std::shared_ptr<const ApiState> state,
                                                             RouteTable routes, ServerOptions options) {
  auto service =
      std::make_shared<const ApiService>(std::move(state), std::move(routes), std::move(options.authenticate));
  auto frame = net::Server::start(std::move(service), std::move(options));
  if (!frame) return unexpected(std::move(frame.error()));
  return std::unique_ptr<Server>(new Server(std::move(*frame)));
}

}  // namespace moonwake::api
