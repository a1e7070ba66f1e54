/*
 * Serves the trading configuration and the limits beside it, each as one whole value. Reads use a
 * pooled connection and always answer with success; saves hand the database itself to the store
 * and pass its error message on to the client.
 */
#include "api/routes/config.hpp"

#include "api/request.hpp"
#include "store/trading_config.hpp"

namespace moonwake::api::config {

ApiResponse<TradingConfig> get_config(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<TradingConfig>::success(store::read_trading_config(*conn));
}

// The body wraps the configuration in `config`, but the reply is the bare TradingConfig, the same
// type the GET returns. It echoes what was sent instead of reading it back.
ApiResponse<TradingConfig> update_config(const ApiState& state, const UpdateConfigRequest& request) {
  auto saved = store::save_trading_config(*state.db, request.config);
  if (!saved) return ApiResponse<TradingConfig>::failure("Failed to save configuration: " + saved.error().message);
  return ApiResponse<TradingConfig>::success(request.config);
}

ApiResponse<TradingLimits> get_limits(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<TradingLimits>::success(store::read_limits(*conn));
}

// Here the body is the TradingLimits itself, with no wrapper as in update_config.
ApiResponse<TradingLimits> update_limits(const ApiState& state, const TradingLimits& request) {
  auto saved = store::save_limits(*state.db, request);
  if (!saved) return ApiResponse<TradingLimits>::failure("Failed to save limits: " + saved.error().message);
  return ApiResponse<TradingLimits>::success(request);
}

// Both PUT routes are marked Runs::Writes, the GET routes keep the default.
Router router() {
  return {
      {Method::Get, "/api/v1/config", Token::Required, Body::None, without_input(get_config)},
      {Method::Put, "/api/v1/config", Token::Required, Body::Json, with_json_body<UpdateConfigRequest>(update_config),
       Runs::Writes},
      {Method::Get, "/api/v1/config/limits", Token::Required, Body::None, without_input(get_limits)},
      {Method::Put, "/api/v1/config/limits", Token::Required, Body::Json, with_json_body<TradingLimits>(update_limits),
       Runs::Writes},
  };
}

}  // namespace moonwake::api::config
