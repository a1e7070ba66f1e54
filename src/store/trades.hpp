// The trades table as the listings read it: the newest, a page with its total, and keyset batches
// for the export; and as the engine writes it: a trade per order, closed first-in first-out when
// held contracts are sold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/money.hpp"

#include "shared/models.hpp"
#include "store/paging.hpp"
#include "store/query.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

// How many trades the recent listings show.
inline constexpr std::int64_t recent_trade_count = 20;

// The `limit` newest trades.
Expected<std::vector<Trade>, Error> newest_trades(Connection& conn, std::int64_t limit);

// Newest first, of one category or all; never fails (see read_page).
paging::Page<Trade> trade_page(Connection& conn, std::optional<MarketCategory> category,
                               std::optional<std::int32_t> limit, std::optional<std::int32_t> offset);

// A trade the engine records for an order it placed.
struct NewTrade {
  std::optional<std::string> signal_id;
  std::string ticker;
  MarketCategory category = MarketCategory::Other;
  Side side = Side::Yes;
  std::int64_t count = 0;
  double price = 0;  // per contract, a fraction of a dollar
  double cost = 0;   // dollars, fees included
  TradeStatus status = TradeStatus::Executed;
  std::string order_id;
};
Expected<Trade, Error> insert_trade(Connection& conn, const NewTrade& trade);
Expected<std::optional<Trade>, Error> trade_by_id(Connection& conn, std::int64_t id);
// The first trade recorded for the exchange's order in its market, if one is.
Expected<std::optional<Trade>, Error> trade_for_order(Connection& conn, std::string_view order_id,
                                                      std::string_view ticker);
// Every trade recorded under an order id, in any market: the ledger checks they are the order's.
Expected<std::vector<TradeRow>, Error> trades_of_order(Connection& conn, std::string_view order_id);
// Names the signal on the order's trades that were recorded without one; answers the rows changed.
Expected<std::int64_t, Error> attach_signal(Connection& conn, std::string_view order_id, std::string_view ticker,
                                            std::string_view signal_id);
// The executed, not yet settled trades of a market.
Expected<std::vector<Trade>, Error> unsettled_trades(Connection& conn, std::string_view ticker);
// Settles one executed trade with its result; 0 rows when it was settled already.
Expected<std::int64_t, Error> settle_trade(Connection& conn, std::int64_t trade_id, double pnl);
// What today's (UTC) trades cost, in dollars.
Expected<double, Error> cost_today(Connection& conn);

// An exchange order as the store knows it: its id in its market.
struct OrderKey {
  std::string order_id;
  std::string ticker;
};
// Which of these orders have a trade recorded in their own market (their ids).
Expected<std::unordered_set<std::string>, Error> recorded_orders(Connection& conn, const std::vector<OrderKey>& orders);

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

// Where an export batch ends: the next batch starts below this trade.
struct TradeCursor {
  std::string created_at;
  std::int64_t id = 0;
};

// Up to `batch` trades, newest first with the id breaking ties (as the listing's index orders
// them), below `after` when given.
Expected<std::vector<TradeRow>, Error> trade_batch(Connection& conn, std::optional<MarketCategory> category,
                                                   const std::optional<TradeCursor>& after, std::int64_t batch);

}  // namespace moonwake::store
