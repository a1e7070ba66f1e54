// Trading configuration: read and written as one TradingConfig; the limits beside it as one
// TradingLimits.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::config {

ApiResponse<TradingConfig> get_config(const ApiState& state);
ApiResponse<TradingConfig> update_config(const ApiState& state, const UpdateConfigRequest& request);

ApiResponse<TradingLimits> get_limits(const ApiState& state);
ApiResponse<TradingLimits> update_limits(const ApiState& state, const TradingLimits& request);

Router router();

}  // namespace moonwake::api::config
