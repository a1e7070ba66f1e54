// The scan trigger: asks the trading engine, over the event hub, to scan now.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::scan {

ApiResponse<ScanTriggerResponse> trigger_scan(const ApiState& state, const ScanTriggerRequest& request);

Router router();

}  // namespace moonwake::api::scan
