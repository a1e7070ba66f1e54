// Trade listings: a page of trades with their total, the twenty newest, and every trade as CSV.
#pragma once

#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::trades {

ApiResponse<TradeListResponse> list_trades(const ApiState& state, const TradeListRequest& request);
ApiResponse<std::vector<Trade>> recent_trades(const ApiState& state);
// Every trade (of the query's category, if given) as CSV, newest first, read and sent in batches.
Reply export_trades(const ApiState& state, const Request& request);

Router router();

}  // namespace moonwake::api::trades
