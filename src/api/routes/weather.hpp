// The latest weather analysis the engine stored, passed through to the interface.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::weather {

ApiResponse<json::Sorted> weather_analysis(const ApiState& state);

Router router();

}  // namespace moonwake::api::weather
