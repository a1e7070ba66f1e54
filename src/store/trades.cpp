#include "store/trades.hpp"

namespace moonwake::store {

namespace {

const std::string select_trades = "SELECT " + std::string(trade_columns) + " FROM trades";
const std::string newest_sql = select_trades + " ORDER BY created_at DESC LIMIT ?";
const std::string page_sql = select_trades + " ORDER BY created_at DESC LIMIT ? OFFSET ?";
const std::string category_page_sql = select_trades + " WHERE category = ? ORDER BY created_at DESC LIMIT ? OFFSET ?";

const std::string batch_order = " ORDER BY created_at DESC, id DESC LIMIT ?";
const std::string first_batch_sql = select_trades + batch_order;
const std::string next_batch_sql = select_trades + " WHERE (created_at, id) < (?, ?)" + batch_order;
const std::string category_first_batch_sql = select_trades + " WHERE category = ?" + batch_order;
const std::string category_next_batch_sql =
    select_trades + " WHERE category = ? AND (created_at, id) < (?, ?)" + batch_order;

Trade read_trade(const Row& r) { return into_trade(TradeRow::read(r)); }

}  // namespace

Expected<std::vector<Trade>, Error> newest_trades(Connection& conn, std::int64_t limit) {
  return query<Trade>(conn, newest_sql, {limit}, read_trade);
}

paging::Page<Trade> trade_page(Connection& conn, std::optional<MarketCategory> category,
                               std::optional<std::int32_t> limit, std::optional<std::int32_t> offset) {
  return paging::read_page<Trade>(
      conn, category, limit, offset,
      {page_sql, category_page_sql, "SELECT COUNT(*) FROM trades", "SELECT COUNT(*) FROM trades WHERE category = ?"},
      read_trade);
}

Expected<std::vector<TradeRow>, Error> trade_batch(Connection& conn, std::optional<MarketCategory> category,
                                                   const std::optional<TradeCursor>& after, std::int64_t batch) {
  if (category) {
    std::string_view word = json::word(*category);
    if (after) return query<TradeRow>(conn, category_next_batch_sql, {word, after->created_at, after->id, batch}, TradeRow::read);
    return query<TradeRow>(conn, category_first_batch_sql, {word, batch}, TradeRow::read);
  }
  if (after) return query<TradeRow>(conn, next_batch_sql, {after->created_at, after->id, batch}, TradeRow::read);
  return query<TradeRow>(conn, first_batch_sql, {batch}, TradeRow::read);
}

}  // namespace moonwake::store
