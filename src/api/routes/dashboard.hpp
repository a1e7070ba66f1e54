// The overview: dashboard, portfolio and daily statistics. Read-only; never fails.
#pragma once

#include <string_view>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"
#include "store/pool.hpp"

namespace moonwake::api::dashboard {

EngineStatus engine_status(const ApiState& state);

ApiResponse<DashboardData> get_dashboard(const ApiState& state);
ApiResponse<Portfolio> get_portfolio(const ApiState& state);
ApiResponse<std::vector<DailyStats>> get_daily_stats(const ApiState& state);

Router router();

}  // namespace moonwake::api::dashboard
