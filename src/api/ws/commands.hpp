// What the live socket does with a client's command: store changes and events on the hub.
#pragma once

#include <optional>

#include "api/state.hpp"
#include "shared/events.hpp"

namespace moonwake::api::ws {

// Carries the command out to its end. Answers the event meant for the sending connection alone,
// if any: an Error when pausing or resuming could not be stored. Other failures are logged.
std::optional<ServerEvent> handle_client_event(const ApiState& state, const ClientEvent& event);

// Whether the command writes to the store (and so runs where writes wait their turn).
bool changes_store(const ClientEvent& event);

}  // namespace moonwake::api::ws
