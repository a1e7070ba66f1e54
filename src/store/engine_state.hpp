// The engine_state key/value table: settings and state shared by the engine and the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/query.hpp"

namespace moonwake::store {

// The value of one key; nullopt when the row is absent, its value NULL, or the read failed.
std::optional<std::string> state_value(Connection& conn, std::string_view key);

// Every key and value, in the table's order; empty when the read failed.
std::vector<std::pair<std::string, std::string>> state_values(Connection& conn);

// Upserts one key, stamping updated_at with the store's clock.
Expected<std::int64_t, Error> set_state(Connection& conn, std::string_view key, std::string_view value);

}  // namespace moonwake::store
