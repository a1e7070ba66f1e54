#include "api/decisions.hpp"

#include "store/signals.hpp"

namespace moonwake::api {

SignalDecision decide_signal(const ApiState& state, std::string_view id, SignalStatus decision,
                             std::optional<std::int32_t> contracts) {
  using Outcome = SignalDecision::Outcome;
  std::int64_t changed = 0;
  // An approval's count is stored with its status: the executor never sees the one without the other.
  auto stored = state.db->transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    auto moved = decision == SignalStatus::Approved ? store::approve_signal(conn, id, contracts)
                                                    : store::resolve_signal(conn, id, decision);
    if (!moved) return unexpected(moved.error());
    changed = *moved;
    return Done{};
  });
  if (!stored) return {Outcome::StoreFailed, stored.error().message};
  if (changed == 0) return {Outcome::NotPending, {}};
  // A hub without listeners is no error: the decision stands in the store.
  (void)state.events->publish(events::SignalUpdated{std::string(id), decision});
  return {Outcome::Decided, {}};
}

}  // namespace moonwake::api
