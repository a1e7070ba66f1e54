/*
 * Lists signals for review and records the user's approval or rejection. Both decisions go through
 * decide_signal, and failure_of turns its outcome into either no message, which means success, or
 * the text of a failed reply. Listing reads a fixed window from the store and converts each row to
 * the signal type that the API sends.
 */
#include "api/routes/signals.hpp"

#include "api/decisions.hpp"
#include "api/request.hpp"
#include "store/signals.hpp"

namespace moonwake::api::signals {

namespace {

// Pending and approved signals of the last two hours, newest first.
constexpr store::SignalWindow review_window{.with_approved = true, .category = std::nullopt, .hours = 2, .order = store::SignalOrder::Newest};

// The failure message of a decision that did not go through.
std::optional<std::string> failure_of(const SignalDecision& decision) {
  switch (decision.outcome) {
    case SignalDecision::Outcome::Decided: return std::nullopt;
    // One message covers both an unknown identifier and a signal that was decided earlier, since
    // the outcome does not tell them apart.
    case SignalDecision::Outcome::NotPending: return "Signal not found or already resolved";
    case SignalDecision::Outcome::StoreFailed: return "DB error: " + decision.error;
  }
  return std::nullopt;
}

}  // namespace

ApiResponse<std::vector<TradeSignal>> list_signals(const ApiState& state) {
  auto conn = state.db->acquire();
  std::vector<TradeSignal> out;
  // Rows are used only when the read gave a result; otherwise the reply is a success with an empty
  // list.
  if (auto rows = store::recent_signals(*conn, review_window)) {
    for (auto& row : *rows) out.push_back(store::into_signal(std::move(row)));
  }
  return ApiResponse<std::vector<TradeSignal>>::success(std::move(out));
}

ApiResponse<std::string> approve_signal(const ApiState& state, const ApproveSignalRequest& request) {
  // The contracts of the request go along with an approval; a rejection passes none and relies on
  // the default of decide_signal.
  if (auto failure = failure_of(decide_signal(state, request.signal_id, SignalStatus::Approved, request.contracts))) {
    return ApiResponse<std::string>::failure(std::move(*failure));
  }
  return ApiResponse<std::string>::success("Signal " + request.signal_id + " approved");
}

ApiResponse<NoData> reject_signal(const ApiState& state, const RejectSignalRequest& request) {
  if (auto failure = failure_of(decide_signal(state, request.signal_id, SignalStatus::Rejected))) {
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
