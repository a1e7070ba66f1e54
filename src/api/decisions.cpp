#include "api/decisions.hpp"

#include "store/signals.hpp"

namespace moonwake::api {

SignalDecision decide_signal(const ApiState& state, std::string_view id, SignalStatus decision) {
  using Outcome = SignalDecision::Outcome;
  auto conn = state.db->writer();
  if (!conn) return {Outcome::StoreFailed, conn.error().message};
  auto changed = store::resolve_signal(**conn, id, decision);
  if (!changed) return {Outcome::StoreFailed, changed.error().message};
  if (*changed == 0) return {Outcome::NotPending, {}};
  // A hub without listeners is no error: the decision stands in the store.
  (void)state.events->publish(events::SignalUpdated{std::string(id), decision});
  return {Outcome::Decided, {}};
}

}  // namespace moonwake::api
