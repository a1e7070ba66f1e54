// The trades table as the listings read it: the newest, a page with its total, and keyset batches
// for the export; and a trade per order as the engine records it (sales and netting are in
// store/sales).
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
