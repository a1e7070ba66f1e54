#include "api/routes/signals.hpp"

#include "api/request.hpp"
#include "store/rows.hpp"
#include "store/signals.hpp"

namespace moonwake::api::signals {

namespace {

const std::string list_sql = "SELECT " + std::string(store::signal_columns) +
                             " FROM trade_signals WHERE status IN ('pending', 'approved') AND created_at > "
                             "datetime('now', '-2 hours') ORDER BY created_at DESC";

constexpr std::string_view not_found = "Signal not found or already resolved";

// Runs the decision and announces it; the failure message when there is nothing to announce.
std::optional<std::string> decide_and_publish(const ApiState& state, const std::string& id, SignalStatus decision) {
  auto conn = state.db->writer();
  if (!conn) return "DB error: " + conn.error().message;
  auto changed = store::decide_signal(**conn, id, decision);
  if (!changed) return "DB error: " + changed.error().message;
  if (*changed == 0) return std::string(not_found);
  // A hub without listeners is no error: the decision stands in the store.
  (void)state.events->publish(events::SignalUpdated{id, decision});
  return std::nullopt;
}

}  // namespace

ApiResponse<std::vector<TradeSignal>> list_signals(const ApiState& state) {
  auto conn = state.db->acquire();
  auto rows = store::query<TradeSignal>(*conn, list_sql, {}, [](const store::Row& r) {
    return store::into_signal(store::SignalRow::read(r));
  });
  return ApiResponse<std::vector<TradeSignal>>::success(rows ? std::move(*rows) : std::vector<TradeSignal>{});
}

ApiResponse<std::string> approve_signal(const ApiState& state, const ApproveSignalRequest& request) {
  if (auto failure = decide_and_publish(state, request.signal_id, SignalStatus::Approved)) {
    return ApiResponse<std::string>::failure(std::move(*failure));
  }
  return ApiResponse<std::string>::success("Signal " + request.signal_id + " approved");
}

ApiResponse<NoData> reject_signal(const ApiState& state, const RejectSignalRequest& request) {
  if (auto failure = decide_and_publish(state, request.signal_id, SignalStatus::Rejected)) {
    return ApiResponse<NoData>::failure(std::move(*failure));
  }
  return ApiResponse<NoData>::success({});
}

Router router() {
  return {
      {Method::Get, "/api/v1/signals", Token::Required, Body::None, without_input(list_signals)},
      {Method::Post, "/api/v1/signals/approve", Token::Required, Body::Json,
       with_json_body<ApproveSignalRequest>(approve_signal), Runs::Writes},
      {Method::Post, "/api/v1/signals/reject", Token::Required, Body::Json,
       with_json_body<RejectSignalRequest>(reject_signal), Runs::Writes},
  };
}

}  // namespace moonwake::api::signals
