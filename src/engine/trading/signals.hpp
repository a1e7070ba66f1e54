// From a scanner's candidates to signals: each priced against the ask of its side in the market
// as just listed, sized within the limits of this moment's configuration, stored pending and
// announced. Without approval required, a category with automatic betting on approves its own
// signals at once; the trading loop then executes them as it does the user's approvals.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "engine/bus/hub.hpp"
#include "engine/scanners/scanner.hpp"
#include "exchange/wire.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::trading {

// A pending signal nobody decided on expires after this long, or when its market closes first:
// its price is stale by then, and an approval would only expire it at execution.
inline constexpr std::chrono::minutes pending_signal_lifetime{30};

struct SignalsMade {
  std::size_t created = 0;
  std::size_t auto_approved = 0;
};

struct SignalRules {
  bool production = false;  // real money: weather signals auto-bet only on evidence
};

// Stores a signal for each candidate with an edge and at least one contract to buy, unless the
// same market and side already has one waiting; answers what was made.
Expected<SignalsMade, std::string> make_signals(store::Pool& pool, bus::EventHub& hub, MarketCategory category,
                                                const std::vector<exchange::Market>& open,
                                                const std::vector<scanners::Candidate>& candidates,
                                                SignalRules rules = {});

// Expires every pending signal that waited too long, of any category (one whose category is not
// scanned now included).
Expected<std::size_t, std::string> expire_stale_signals(store::Pool& pool, bus::EventHub& hub);

// Expires the category's pending signals whose market is no longer open or that waited too long.
Expected<std::size_t, std::string> expire_signals(store::Pool& pool, bus::EventHub& hub, MarketCategory category,
                                                  const std::vector<exchange::Market>& open);

}  // namespace moonwake::engine::trading
