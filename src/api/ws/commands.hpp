// What the live socket does with a client's command: store changes and events on the hub.
#pragma once

#include "api/state.hpp"
#include "shared/events.hpp"

namespace moonwake::api::ws {

// Carries the command out to its end. Failures are logged, never answered to the client.
void handle_client_event(const ApiState& state, const ClientEvent& event);

}  // namespace moonwake::api::ws
