// The trade_signals table: the listings of recent signals and the user's decision on one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/models.hpp"
#include "store/query.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

enum class SignalOrder { Newest, LargestEdge };

// Which recent signals a listing shows: pending ones (and approved ones too, when asked), of one
// category or all, created within the last `hours`.
struct SignalWindow {
  bool with_approved = false;
  std::optional<MarketCategory> category;
  int hours = 2;
  SignalOrder order = SignalOrder::Newest;
};

Expected<std::vector<SignalRow>, Error> recent_signals(Connection& conn, const SignalWindow& window);

// When the newest signal of the category was made, as stored; nullopt when it has none.
Expected<std::optional<std::string>, Error> newest_signal_time(Connection& conn, MarketCategory category);

// Moves a pending signal to `decision` and stamps resolved_at; answers the rows changed (0 when
// the id is unknown or the signal is no longer pending). Any text is bound as the id.
Expected<std::int64_t, Error> resolve_signal(Connection& conn, std::string_view id, SignalStatus decision);
// Moves a signal from one status to another, only if it still has the first (0 rows otherwise).
Expected<std::int64_t, Error> move_signal(Connection& conn, std::string_view id, SignalStatus from, SignalStatus to);

// The ids of every approved signal, oldest first: the ones waiting for execution.
Expected<std::vector<std::string>, Error> approved_signal_ids(Connection& conn);

// One signal by id; nullopt when there is none.
Expected<std::optional<SignalRow>, Error> signal_by_id(Connection& conn, std::string_view id);

}  // namespace moonwake::store
