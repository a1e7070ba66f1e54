// Held contracts sold, as the ledger records them in the trades table: the trades a sale covers
// closed first-in first-out with their share of its proceeds and fees, an order for the side
// opposite a holding netted against it as the exchange nets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/models.hpp"
#include "shared/money.hpp"
#include "store/query.hpp"

namespace moonwake::store {

// Held contracts sold: `count` contracts of `side` that brought `proceeds` before the sale's
// `fees`. On the exchange a sale is an order for the other side, netted against the holding.
struct Sale {
  std::string order_id;
  std::optional<std::string> signal_id;
  std::string ticker;
  MarketCategory category = MarketCategory::Other;  // the sale's own row, when no closed trade names one
  Side side = Side::Yes;
  Contracts count;
  Dollars proceeds;
  Dollars fees;
};

// An order the exchange filled: `count` contracts of the side it bought (an ask on the YES leg
// buys NO), which cost `fill_cost` and the `fees`.
struct FilledOrder {
  std::string order_id;
  std::optional<std::string> signal_id;
  std::string ticker;
  MarketCategory category = MarketCategory::Other;
  Side side = Side::Yes;
  Contracts count;
  Dollars fill_cost;
  Dollars fees;
};

// A trade a sale closed: the trade itself when the sale covered all of it, else the settled row
// split off it for the part sold.
struct ClosedTrade {
  std::int64_t trade_id = 0;
  MarketCategory category = MarketCategory::Other;
  double pnl = 0;  // dollars, to the cent
};

// What a recorded sale or order changed.
struct Recorded {
  std::vector<ClosedTrade> closed;
  std::optional<Trade> opened;          // the executed trade of what closed no holding
  std::optional<std::int64_t> sale_id;  // the sale's own row
  std::int64_t unmatched = 0;           // contracts sold that no open trade of the store held
  std::optional<DailyStats> today;      // today's statistics, once a trade closed
  Recorded& operator+=(Recorded other);
};

// Records a sale (in the caller's transaction): the market's executed trades of the side sold
// are closed oldest first. A trade the sale covers is settled with its share of the proceeds
// less its cost and its share of the fees; a trade it covers in part keeps the rest of its count
// and cost, and a settled row of the same order takes the part sold. Each closed trade's result
// is added to today's statistics. The sale gets a row of its own, settled without a result (the
// results are the closed trades'): the side sold, the count, the average price it brought and
// its fees as its cost, under the sale's order id. Counts are whole contracts, as the trades
// table keeps them.
Expected<Recorded, Error> record_sale(Connection& conn, const Sale& sale);

// Records an order the exchange filled, as the exchange nets it: what it bought of the side
// opposite a holding in the market is a sale of that holding (record_sale, at one dollar less
// the price paid, with its share of the fees); the rest is an executed trade.
Expected<Recorded, Error> record_order(Connection& conn, const FilledOrder& order);

// The markets whose executed trades hold both sides: an order for the side opposite a holding
// recorded as a buy, which the exchange netted against it.
Expected<std::vector<std::string>, Error> markets_held_both_ways(Connection& conn);

// Nets the market's executed trades of both sides as the exchange did, in the order they were
// recorded: each trade opposite the older holding sells as much of it as it covers (record_sale),
// its row becoming the sale's, and only its rest stays executed.
Expected<Recorded, Error> net_open_trades(Connection& conn, std::string_view ticker);

}  // namespace moonwake::store
