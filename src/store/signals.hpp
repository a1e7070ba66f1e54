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
// Approves a pending signal (as resolve_signal does) and records how many of its contracts are to
// be bought: the requested count when it is 1 to the suggestion, otherwise the suggestion itself
// (a count above it is capped; none, zero or a negative count is taken as no count at all, so the
// approval stands as the signal suggested). Nothing is recorded when no row changed. Run it inside
// a transaction so that the status and the count are stored together or not at all.
Expected<std::int64_t, Error> approve_signal(Connection& conn, std::string_view id,
                                             std::optional<std::int32_t> requested);
// The count recorded when the signal was approved; nullopt when none was recorded (the engine
// approved it itself, or it was approved before counts were kept): the suggestion is then bought.
Expected<std::optional<std::int32_t>, Error> approved_contracts(Connection& conn, std::string_view signal_id);

// Moves a signal from one status to another, only if it still has the first (0 rows otherwise).
Expected<std::int64_t, Error> move_signal(Connection& conn, std::string_view id, SignalStatus from, SignalStatus to);

// The ids of every approved signal, oldest first: the ones waiting for execution.
Expected<std::vector<std::string>, Error> approved_signal_ids(Connection& conn);

// Stores a new signal as given (its status, usually pending, and created_at now).
Expected<Done, Error> insert_signal(Connection& conn, const TradeSignal& signal);

// "ticker|side" of every signal still waiting (pending or approved): a scanner that finds the same
// trade again does not make a second signal for it.
Expected<std::vector<std::string>, Error> open_signal_keys(Connection& conn);

// Expires the category's pending signals made before `cutoff` (store time text) or whose market
// is not among `open_tickers`; answers their ids.
Expected<std::vector<std::string>, Error> expire_pending_signals(Connection& conn, MarketCategory category,
                                                                 const std::vector<std::string>& open_tickers,
                                                                 std::string_view cutoff);

// Expires every pending signal made before `cutoff`, whatever its category; answers their ids.
Expected<std::vector<std::string>, Error> expire_signals_before(Connection& conn, std::string_view cutoff);

// One signal by id; nullopt when there is none.
Expected<std::optional<SignalRow>, Error> signal_by_id(Connection& conn, std::string_view id);

}  // namespace moonwake::store
