// Trading configuration: read and written as one TradingConfig.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::config {

ApiResponse<TradingConfig> get_config(const ApiState& state);
ApiResponse<TradingConfig> update_config(const ApiState& state, const UpdateConfigRequest& request);

Router router();

}  // namespace moonwake::api::config
