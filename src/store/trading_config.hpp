// The trading configuration: one TradingConfig kept as thirteen engine_state keys, read afresh by
// whoever decides with it.
#pragma once

#include "shared/models.hpp"
#include "store/query.hpp"

namespace moonwake::store {

// The defaults, per key, for keys that are absent or do not read as their type.
TradingConfig default_config();

// The stored configuration; a key that is absent or does not read as its type has its default.
// A double is the whole text as a decimal number (see parse_double_text); an integer is decimal
// with an optional sign; a bool is true exactly for "true".
TradingConfig read_trading_config(Connection& conn);
// Every key or none: a configuration half stored would trade on a mix of old and new limits. A
// double is stored as the shortest plain decimal that reads back the same (60.0 -> "60").
Expected<Done, Error> save_trading_config(Pool& pool, const TradingConfig& config);
// The same on a connection, inside the caller's transaction.
Expected<Done, Error> write_trading_config(Connection& conn, const TradingConfig& config);

// The limits beside the configuration, one engine_state key each, absent until a user writes
// them. Read and stored with the same text rules as the configuration's doubles.
TradingLimits default_limits();
// A key that is absent, or whose text does not read, has its default.
TradingLimits read_limits(Connection& conn);
Expected<Done, Error> save_limits(Pool& pool, const TradingLimits& limits);
// The same on a connection, inside the caller's transaction.
Expected<Done, Error> write_limits(Connection& conn, const TradingLimits& limits);

}  // namespace moonwake::store
