// The store's tables and indexes, created by the host when the store is new.
#pragma once

#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::engine {

// Creates every table and index when the store holds no table yet. An existing store keeps
// its tables and only gains the portfolio summary when it lacks it and can take it. Answers
// whether the schema was created.
Expected<bool, store::Error> ensure_schema(store::Connection& conn);

}  // namespace moonwake::engine
