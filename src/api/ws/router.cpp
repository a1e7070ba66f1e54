#include "api/ws/router.hpp"

namespace moonwake::api::ws {

Router router() {
  // The handler answers only requests to /ws that are not WebSocket upgrades.
  Route route{Method::Get, "/ws", Token::Public, Body::None,
              [](const ApiState&, const Request&) {
                Reply r = text_reply(426, "Expected a WebSocket upgrade request");
                r.headers.emplace_back("Upgrade", "websocket");
                return r;
              },
              Runs::Inline};
  route.upgrade = true;
  return {route};
}

}  // namespace moonwake::api::ws
