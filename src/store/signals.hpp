// The user's decision on a signal, shared by the review routes and the live commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/models.hpp"
#include "store/pool.hpp"

namespace moonwake::store {

// Moves a pending signal to approved or rejected; answers the rows changed (0 when the id is
// unknown or the signal was already decided). Any text is bound as the id.
Expected<std::int64_t, Error> decide_signal(Connection& conn, std::string_view id, SignalStatus decision);

}  // namespace moonwake::store
