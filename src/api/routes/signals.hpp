// Signal review: the recent signals, and the user's decision on a pending one.
#pragma once

#include <string_view>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"
#include "store/pool.hpp"

namespace moonwake::api::signals {

ApiResponse<std::vector<TradeSignal>> list_signals(const ApiState& state);
ApiResponse<std::string> approve_signal(const ApiState& state, const ApproveSignalRequest& request);
ApiResponse<NoData> reject_signal(const ApiState& state, const RejectSignalRequest& request);

Router router();

}  // namespace moonwake::api::signals
