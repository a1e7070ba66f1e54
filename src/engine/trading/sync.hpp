// Bringing the store to what the exchange says: the open markets of each category (sync.cpp), the
// balance and the positions, the fills (fills.cpp) and the settlements (settlements.cpp), each
// recorded through the ledger. Each change the screens show is announced on the hub once stored.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/bus/hub.hpp"
#include "engine/trading/ledger.hpp"
#include "exchange/client.hpp"
#include "shared/models.hpp"
#include "store/pool.hpp"
#include "store/sales.hpp"

namespace moonwake::engine::trading {

// The exchange's series that make up a category.
struct CategorySeries {
  MarketCategory category;
  std::vector<std::string> series;
};
// Each category's series as the category table has them.
const std::vector<CategorySeries>& default_series();

// Stores every open market of the category's series (prices as fractions of a dollar, the ask
// of each side) and stamps the category's last-run key; answers the markets as listed.
Expected<std::vector<exchange::Market>, std::string> sync_markets(exchange::ExchangeClient& client, store::Pool& pool,
                                                                  const CategorySeries& category);

// Reads the balance and positions from the exchange, stores them, and announces BalanceUpdated
// and each position that changed; answers the balance in dollars. `stored` is told the balance
// (and the exchange's own reply, with its break-down by shard) once it is stored, before
// anything is announced.
Expected<double, std::string> reconcile_account(exchange::ExchangeClient& client, store::Pool& pool,
                                              bus::EventHub& hub,
                                              const std::function<void(double balance, const exchange::Balance& reported)>& stored = {});

// Where the reading of the exchange's fills resumes: the newest fill's time (Unix seconds) seen
// by the last reconciliation. Fills are read again from a minute before it, which is harmless.
inline constexpr std::string_view fills_seen_key = "fills_seen_ts";
// Where the reading of the exchange's settlements resumes, likewise (an hour before it): the
// newest settlement's time seen, held back to one that waited and to the fills recorded.
inline constexpr std::string_view settlements_seen_key = "settlements_seen_ts";

struct FillsReconciled {
  std::size_t orders = 0;  // orders the store had not recorded, recorded now
  std::size_t closed = 0;  // trades those orders closed
  std::vector<ledger::Mismatch> mismatches;  // trades of other orders under these orders' ids
};

// Records the orders behind the exchange's fills that the store has not recorded (an order sent
// before a crash, a sale made elsewhere), as the exchange nets them (store::record_order): what
// bought the side opposite a holding sold it, the rest is an executed trade; an order placed for
// an approved or pending signal (its client id is the signal's) carries it and moves it to
// executed. Trades of both sides of a market, which the exchange netted, are netted first. All
// of it in one transaction with the new resume point; TradeExecuted, SignalUpdated, TradeSettled
// and DailyPnlUpdated once it is stored. Running it again changes nothing. An order still resting
// is left, with the resume point before it, until it is done.
Expected<FillsReconciled, std::string> reconcile_fills(exchange::ExchangeClient& client, store::Pool& pool,
                                                       bus::EventHub& hub);

// Settles the store's trades of every market the exchange has settled: P&L after fees (the
// winning side's contracts pay a dollar each), TradeSettled for each, today's statistics with
// DailyPnlUpdated. A trade settled once is never settled again. A market whose open trades do not
// hold what the exchange settled (an order of it not recorded yet) waits for a later pass.
Expected<std::size_t, std::string> reconcile_settlements(exchange::ExchangeClient& client, store::Pool& pool,
                                                          bus::EventHub& hub);

}  // namespace moonwake::engine::trading
