/*
 * Turns two HTTP commands into events on the hub and reports whether a receiver took them. A JSON
 * body for the selective close first passes through read_value, which bounds the list, and then
 * close_selected publishes it; close_all needs no input. Success therefore means that the command
 * was handed over, not that a position is already closed.
 */
#include "api/routes/positions.hpp"

#include "api/request.hpp"
#include "shared/log.hpp"

namespace moonwake::api::positions {

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::routes::positions");
  return l;
}

// The hub's word for a publication nobody received.
constexpr std::string_view no_receivers = "channel closed";

}  // namespace

void read_value(const json::Value& v, const std::string& path, CloseSelectedRequest& out) {
  json::Object o(v, path);
  const json::Value* tickers = o.find("tickers");
  // Only an array over the limit is refused here: 1000 tickers pass, while 1001 fail with "invalid
  // length 1001, expected at most 1000 tickers". A missing field or another JSON kind falls
  // through to the field read below.
  if (tickers != nullptr && tickers->kind == json::Value::Kind::Array && tickers->items.size() > max_close_tickers) {
    json::fail(json::join_path(path, "tickers"), "invalid length " + std::to_string(tickers->items.size()) +
                                                     ", expected at most " + std::to_string(max_close_tickers) +
                                                     " tickers");
  }
  o.field("tickers", out.tickers);
}

ApiResponse<std::string> close_all(const ApiState& state) {
  // The result holds the number of receivers, or nothing usable when there were none, so it must
  // be tested before it is dereferenced for the log.
  auto sent = state.events->publish(events::CloseAllPositions{});
  if (!sent) {
    logger()->error("Failed to send CloseAllPositions: {}", no_receivers);
    return ApiResponse<std::string>::failure("Failed to send close command: " + std::string(no_receivers));
  }
  logger()->info("CloseAllPositions sent to {} receivers", *sent);
  return ApiResponse<std::string>::success("Close-all command sent to engine. Positions will be sold at market.");
}

ApiResponse<std::string> close_selected(const ApiState& state, const CloseSelectedRequest& request) {
  if (request.tickers.empty()) return ApiResponse<std::string>::failure("No tickers provided");
  // This is the length of the list as sent, so a ticker given twice counts twice in the log and
  // the reply.
  std::size_t count = request.tickers.size();
  auto sent = state.events->publish(events::CloseSelectedPositions{request.tickers});
  if (!sent) {
    logger()->error("Failed to send CloseSelectedPositions: {}", no_receivers);
    return ApiResponse<std::string>::failure("Failed to send close command: " + std::string(no_receivers));
  }
  logger()->info("CloseSelectedPositions ({} tickers) sent to {} receivers", count, *sent);
  return ApiResponse<std::string>::success("Close command sent for " + std::to_string(count) + " positions");
}

Router router() {
  return {
      {Method::Post, "/api/v1/positions/close-all", Token::Required, Body::None, without_input(close_all)},
      {Method::Post, "/api/v1/positions/close-selected", Token::Required, Body::Json,
       with_json_body<CloseSelectedRequest>(close_selected)},
  };
}

}  // namespace moonwake::api::positions
