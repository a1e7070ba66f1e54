// Position commands: ask the trading engine, over the event hub, to close positions.
#pragma once

#include <string>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::positions {

// One request closes at most this many positions: the list travels whole through the event hub.
inline constexpr std::size_t max_close_tickers = 1000;

struct CloseSelectedRequest {
  std::vector<std::string> tickers;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("tickers", s.tickers);
  }
};
// Reads the record as its fields say, refusing a list longer than max_close_tickers before it is copied.
void read_value(const json::Value& v, const std::string& path, CloseSelectedRequest& out);

ApiResponse<std::string> close_all(const ApiState& state);
ApiResponse<std::string> close_selected(const ApiState& state, const CloseSelectedRequest& request);

Router router();

}  // namespace moonwake::api::positions
