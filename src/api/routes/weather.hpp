// The latest weather analysis the engine stored, passed through to the interface, and how the
// model has done against the market on the weather markets that settled.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::weather {

ApiResponse<json::Sorted> weather_analysis(const ApiState& state);
ApiResponse<json::Sorted> weather_calibration(const ApiState& state);

Router router();

}  // namespace moonwake::api::weather
