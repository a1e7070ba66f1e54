// The live socket's route: GET /ws, upgraded by the frame to a WebSocket session.
#pragma once

#include <memory>

#include "api/router.hpp"

namespace moonwake::net {
class Upgrade;
}

namespace moonwake::api::ws {

Router router();

// Where the frame hands the upgrades of /ws: a live session each (session.hpp).
std::shared_ptr<const net::Upgrade> live_sessions(std::shared_ptr<const ApiState> state);

}  // namespace moonwake::api::ws
