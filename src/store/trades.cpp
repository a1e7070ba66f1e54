#include "store/trades.hpp"

#include <algorithm>
#include <cmath>

#include <sqlite3.h>

#include "shared/json.hpp"
#include "store/portfolio.hpp"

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

Expected<Trade, Error> insert_trade(Connection& conn, const NewTrade& t) {
  Bind signal = t.signal_id ? Bind(std::string_view(*t.signal_id)) : Bind(nullptr);
  auto inserted = execute(conn,
                          "INSERT INTO trades (signal_id, ticker, category, side, count, price, cost, pnl, status, "
                          "kalshi_order_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, datetime('now'))",
                          {signal, t.ticker, json::word(t.category), json::word(t.side), t.count, t.price, t.cost,
                           json::word(t.status), t.order_id});
  if (!inserted) return unexpected(inserted.error());
  auto row = query_one<Trade>(conn, select_trades + " WHERE id = last_insert_rowid()", {}, read_trade);
  if (!row) return unexpected(row.error());
  if (!*row) return unexpected(Error{"the new trade cannot be read back"});
  return std::move(**row);
}

Expected<std::optional<Trade>, Error> trade_by_id(Connection& conn, std::int64_t id) {
  return query_one<Trade>(conn, select_trades + " WHERE id = ?", {id}, read_trade);
}

Expected<std::optional<Trade>, Error> trade_for_order(Connection& conn, std::string_view order_id,
                                                      std::string_view ticker) {
  return query_one<Trade>(conn, select_trades + " WHERE kalshi_order_id = ? AND ticker = ? ORDER BY id LIMIT 1",
                          {order_id, ticker}, read_trade);
}

Expected<double, Error> cost_today(Connection& conn) {
  auto sum = query_one<double>(conn, "SELECT COALESCE(SUM(cost), 0.0) FROM trades WHERE created_at >= date('now')", {},
                               [](const Row& r) { return r.real(0); });
  if (!sum) return unexpected(sum.error());
  return sum->value_or(0.0);
}

Expected<std::unordered_set<std::string>, Error> recorded_orders(Connection& conn, const std::vector<OrderKey>& orders) {
  std::unordered_set<std::string> out;
  if (orders.empty()) return out;
  // One statement for the whole list: the (id, market) pairs go in as one JSON array.
  std::string list;
  json::Writer w(list);
  w.begin_array();
  for (const auto& o : orders) {
    w.begin_array();
    w.string(o.order_id);
    w.string(o.ticker);
    w.end_array();
  }
  w.end_array();
  auto done = detail::run(conn,
                          "SELECT DISTINCT t.kalshi_order_id FROM json_each(?) j JOIN trades t ON t.kalshi_order_id = "
                          "json_extract(j.value, '$[0]') AND t.ticker = json_extract(j.value, '$[1]')",
                          {std::string_view(list)}, [&](const Row& r) {
                            out.insert(r.text(0));
                            return true;
                          });
  if (!done) return unexpected(done.error());
  return out;
}

Expected<std::vector<TradeRow>, Error> trades_of_order(Connection& conn, std::string_view order_id) {
  return query<TradeRow>(conn, select_trades + " WHERE kalshi_order_id = ? ORDER BY id", {order_id}, TradeRow::read);
}

Expected<std::int64_t, Error> attach_signal(Connection& conn, std::string_view order_id, std::string_view ticker,
                                            std::string_view signal_id) {
  return execute(conn,
                 "UPDATE trades SET signal_id = ? WHERE kalshi_order_id = ? AND ticker = ? AND signal_id IS NULL",
                 {signal_id, order_id, ticker});
}

Expected<std::vector<Trade>, Error> unsettled_trades(Connection& conn, std::string_view ticker) {
  return query<Trade>(conn, select_trades + " WHERE ticker = ? AND status = 'executed' ORDER BY id", {ticker},
                      read_trade);
}

Expected<std::int64_t, Error> settle_trade(Connection& conn, std::int64_t trade_id, double pnl) {
  return execute(conn,
                 "UPDATE trades SET status = 'settled', pnl = ?, settled_at = datetime('now') WHERE id = ? AND "
                 "status = 'executed'",
                 {pnl, trade_id});
}

}  // namespace moonwake::store
