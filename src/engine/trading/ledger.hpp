// The one road from what the exchange did to the trades table: an order that filled, held
// contracts sold, a market settled. Execution, reconciliation and closing all record through it,
// so that a fill is recorded once whoever sees it first, a result is worked out one way, and a
// trade wins when its result after fees is above zero.
//
// An order is known by its id together with its market and the signal it served. A trade of the
// same order id in another market, or of another signal, is not this order's: it is reported as
// a mismatch and never taken for it, and the order is recorded on its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exchange/wire.hpp"
#include "store/pool.hpp"
#include "store/sales.hpp"
#include "store/trades.hpp"

namespace moonwake::engine::trading::ledger {

// A trade recorded under an order id that the exchange now uses for another market or signal.
struct Mismatch {
  std::string order_id;
  std::string ticker;                      // the order's market
  std::optional<std::string> signal_id;    // the signal the order served
  std::int64_t trade_id = 0;               // the trade recorded before under the same id
  std::string trade_ticker;
  std::optional<std::string> trade_signal_id;
  std::string text() const;
};

struct Outcome {
  store::Recorded recorded;
  bool before = false;                 // the order's trades were recorded already: nothing changed
  std::optional<Mismatch> mismatch;    // a trade of another market or signal under the same id
};

// An order the exchange filled, as it nets it (store::record_order), in the caller's transaction.
Expected<Outcome, store::Error> record_order(store::Connection& conn, const store::FilledOrder& order);
// Held contracts sold by an order, in the caller's transaction.
Expected<Outcome, store::Error> record_sale(store::Connection& conn, const store::Sale& sale);

// What settling one market did.
struct Settlement {
  std::vector<store::ClosedTrade> settled;
  std::optional<DailyStats> today;
  bool waiting = false;  // its open trades do not hold what the exchange settled: not settled yet
};

// Settles the market's open trades with the exchange's result, in the caller's transaction:
// each winning contract pays a dollar, and the result after the trade's cost (fees included) is
// counted to the cent. A market whose open trades do not hold what the exchange settled (an
// order of it not recorded yet) waits, since settling now would pay the wrong trades.
Expected<Settlement, store::Error> settle_market(store::Connection& conn, const exchange::Settlement& settlement);

// The result of `count` contracts that cost `cost` (fees included) when each pays `payout`.
Dollars result_of(std::int64_t count, Dollars payout, Dollars cost);

}  // namespace moonwake::engine::trading::ledger
