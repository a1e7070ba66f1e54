// Position commands: ask the trading engine, over the event hub, to close positions.
#pragma once

#include <string>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::positions {

struct CloseSelectedRequest {
  std::vector<std::string> tickers;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("tickers", s.tickers);
  }
};

ApiResponse<std::string> close_all(const ApiState& state);
ApiResponse<std::string> close_selected(const ApiState& state, const CloseSelectedRequest& request);

Router router();

}  // namespace moonwake::api::positions
