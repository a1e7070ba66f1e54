// Trading configuration: one TradingConfig read from and written to thirteen engine_state keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"
#include "store/rows.hpp"

namespace moonwake::api::config {

// The defaults, per key, for keys that are absent or do not read as their type.
TradingConfig default_config();

// Text rules of the stored values. A double is the whole text as a decimal number (sign,
// point, exponent, or the words for infinity and not-a-number); an i32 is decimal with an
// optional sign; a bool is true exactly for "true".
using store::parse_double_text;
std::optional<std::int32_t> parse_i32_text(std::string_view text);
// The shortest plain decimal that reads back the same: 60.0 -> "60", 1e-7 -> "0.0000001".
std::string format_double_text(double d);

TradingConfig config_from_state(const std::vector<std::pair<std::string, std::string>>& state);
std::vector<std::pair<std::string, std::string>> config_to_state(const TradingConfig& config);

ApiResponse<TradingConfig> get_config(const ApiState& state);
ApiResponse<TradingConfig> update_config(const ApiState& state, const UpdateConfigRequest& request);

Router router();

}  // namespace moonwake::api::config
