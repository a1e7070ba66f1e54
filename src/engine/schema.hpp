// The store's tables and indexes, created by the host when the store is new.
#pragma once

#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::engine {

// Creates every table and index when the store holds no table yet. An existing store keeps
// its tables and only gains, when it lacks them and can take them, the portfolio summary, the
// trade lookups and the approvals table. Answers whether the schema was created.
Expected<bool, store::Error> ensure_schema(store::Connection& conn);

}  // namespace moonwake::engine
