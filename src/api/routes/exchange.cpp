/*
 * Answers a single route with the exchange monitor's report, adding the one fact read from the
 * database here: whether a key id is stored.
 */
#include "api/routes/exchange.hpp"

#include "engine/bus/exchange_monitor.hpp"
#include "api/request.hpp"
#include "store/engine_state.hpp"

namespace moonwake::api::exchange_status {

namespace {

ApiResponse<bus::ExchangeStatusReport> status(const ApiState& state) {
  // The inner block gives the connection up before the report is built. A failed read and an empty
  // stored value both count as no key id.
  bool key_id_set = false;
  {
    auto conn = state.db->acquire();
    auto id = store::state_value(*conn, "kalshi_api_key_id");
    key_id_set = id && !id->empty();
  }
  // A service started without an engine (tests, tools) trades nowhere, as with exchange = "none".
  static const bus::ExchangeMonitor unconfigured("none", false, false, "keys/kalshi-private.pem");
  const bus::ExchangeMonitor& monitor = state.exchange ? *state.exchange : unconfigured;
  return ApiResponse<bus::ExchangeStatusReport>::success(monitor.report(key_id_set));
}

}  // namespace

Router router() {
  return {{Method::Get, "/api/v1/exchange/status", Token::Required, Body::None, without_input(status)}};
}

}  // namespace moonwake::api::exchange_status
