#include "api/routes/weather.hpp"

#include "api/request.hpp"
#include "store/engine_state.hpp"

namespace moonwake::api::weather {

ApiResponse<json::Sorted> weather_analysis(const ApiState& state) {
  using json::Value;
  auto conn = state.db->acquire();
  auto stored = store::state_value(*conn, "weather_analysis");
  if (!stored) {
    Value empty = Value::object();
    empty.set("cities", Value::array())
        .set("scanned_at", Value::null_value())
        .set("total_markets_scanned", Value::integer(0))
        .set("total_markets_skipped", Value::integer(0))
        .set("total_signals", Value::integer(0));
    return ApiResponse<json::Sorted>::success({std::move(empty)});
  }
  auto parsed = json::parse(*stored);
  if (!parsed) return ApiResponse<json::Sorted>::failure("Failed to parse weather analysis");
  return ApiResponse<json::Sorted>::success({std::move(*parsed)});
}

Router router() {
  return {{Method::Get, "/api/v1/weather/analysis", Token::Required, Body::None, without_input(weather_analysis)}};
}

}  // namespace moonwake::api::weather
