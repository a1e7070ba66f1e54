// A decision on a signal, from whichever door it comes in (the review routes, the live
// commands, the engine's own execution): stored first, then announced to every live client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/state.hpp"
#include "shared/models.hpp"

namespace moonwake::api {

struct SignalDecision {
  enum class Outcome {
    Decided,     // stored and announced
    NotPending,  // no signal has this id, or it was decided already: nothing changed
    StoreFailed, // the store could not be written: nothing changed
  };
  Outcome outcome = Outcome::Decided;
  std::string error;  // the store's message, for StoreFailed
};

// Moves the pending signal `id` to `decision` on the writer and publishes SignalUpdated. An
// approval also records, in the same transaction, how many contracts to buy: `contracts` when it
// is 1 to the signal's suggestion, the suggestion otherwise (see store::approve_signal).
SignalDecision decide_signal(const ApiState& state, std::string_view id, SignalStatus decision,
                             std::optional<std::int32_t> contracts = std::nullopt);

}  // namespace moonwake::api
