// The trading configuration: one TradingConfig kept as thirteen engine_state keys, read afresh by
// whoever decides with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/models.hpp"
#include "store/query.hpp"

namespace moonwake::store {

// The defaults, per key, for keys that are absent or do not read as their type.
TradingConfig default_config();

// Text rules of the stored values. A double is the whole text as a decimal number (sign,
// point, exponent, or the words for infinity and not-a-number; see parse_double_text); an i32
// is decimal with an optional sign; a bool is true exactly for "true".
std::optional<std::int32_t> parse_i32_text(std::string_view text);
// The shortest plain decimal that reads back the same: 60.0 -> "60", 1e-7 -> "0.0000001".
std::string format_double_text(double d);

TradingConfig config_from_state(const std::vector<std::pair<std::string, std::string>>& state);
std::vector<std::pair<std::string, std::string>> config_to_state(const TradingConfig& config);

// The stored configuration; the defaults where the store cannot be read.
TradingConfig read_trading_config(Connection& conn);
// Every key or none: a configuration half stored would trade on a mix of old and new limits.
Expected<Done, Error> save_trading_config(Pool& pool, const TradingConfig& config);

}  // namespace moonwake::store
