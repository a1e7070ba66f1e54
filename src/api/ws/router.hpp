// The live socket's route: GET /ws, upgraded by the frame to a WebSocket session.
#pragma once

#include "api/router.hpp"

namespace moonwake::api::ws {

Router router();

}  // namespace moonwake::api::ws
