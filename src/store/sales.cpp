#include "store/sales.hpp"

#include <algorithm>

#include <sqlite3.h>

#include "shared/json.hpp"
#include "store/portfolio.hpp"
#include "store/rows.hpp"
#include "store/trades.hpp"

namespace moonwake::store {

namespace {

const std::string select_trades = "SELECT " + std::string(trade_columns) + " FROM trades";
// A market's open trades (of one side), oldest first.
const std::string open_trades_sql =
    select_trades + " WHERE ticker = ? AND status = 'executed' AND count > 0 ORDER BY id";
const std::string open_side_sql =
    select_trades + " WHERE ticker = ? AND side = ? AND status = 'executed' AND count > 0 ORDER BY id";

std::int64_t whole(Contracts c) { return c.hundredths / Contracts::per_contract; }
Side other(Side s) { return s == Side::Yes ? Side::No : Side::Yes; }

// a × n / d, exact to the micro-dollar (toward zero) without overflow.
Dollars share(Dollars a, std::int64_t n, std::int64_t d) {
  if (d == 0) return Dollars{};
  return Dollars{static_cast<std::int64_t>(static_cast<__int128>(a.micros) * n / d)};
}

Dollars stored(double dollars) { return Dollars::from_double(dollars); }

double per_contract(Dollars total, std::int64_t count) {
  return count > 0 ? total.to_double() / static_cast<double>(count) : 0.0;
}

// Closes `sold` contracts of the open trades, oldest first, each with its share of the proceeds
// and fees (shares are cumulative, so that they add up to the whole exactly).
Expected<Done, Error> close_oldest(Connection& conn, const std::vector<TradeRow>& open, const Sale& sale,
                                   Recorded& out) {
  const std::int64_t sold = whole(sale.count);
  std::int64_t done = 0;
  for (const auto& t : open) {
    if (done == sold) break;
    std::int64_t take = std::min<std::int64_t>(sold - done, t.count);
    if (take <= 0) continue;
    Dollars proceeds = share(sale.proceeds, done + take, sold) - share(sale.proceeds, done, sold);
    Dollars fees = share(sale.fees, done + take, sold) - share(sale.fees, done, sold);
    done += take;
    Dollars cost = stored(t.cost);
    Dollars sold_cost = take == t.count ? cost : share(cost, take, t.count);
    double pnl = (proceeds - sold_cost - fees).to_cent().to_double();
    std::int64_t closed_id = t.id;
    if (take == t.count) {
      auto settled = execute(conn,
                             "UPDATE trades SET status = 'settled', pnl = ?, settled_at = datetime('now') WHERE id = ? "
                             "AND status = 'executed'",
                             {pnl, t.id});
      if (!settled) return unexpected(settled.error());
    } else {
      auto part = execute(conn,
                          "INSERT INTO trades (signal_id, ticker, category, side, count, price, cost, pnl, status, "
                          "kalshi_order_id, created_at, settled_at) SELECT signal_id, ticker, category, side, ?, "
                          "price, ?, ?, 'settled', kalshi_order_id, created_at, datetime('now') FROM trades "
                          "WHERE id = ?",
                          {take, sold_cost.to_double(), pnl, t.id});
      if (!part) return unexpected(part.error());
      closed_id = sqlite3_last_insert_rowid(conn.handle());
      auto rest = execute(conn, "UPDATE trades SET count = ?, cost = ? WHERE id = ?",
                          {std::int64_t{t.count} - take, (cost - sold_cost).to_double(), t.id});
      if (!rest) return unexpected(rest.error());
    }
    MarketCategory category = parse_category(t.category);
    auto day = add_daily_result(conn, category, pnl);
    if (!day) return unexpected(day.error());
    out.today = std::move(*day);
    out.closed.push_back({closed_id, category, pnl});
  }
  out.unmatched += sold - done;
  return Done{};
}

// The sale's own row: inserted, or (`in_place`) the row of the order that made the sale turned into it.
Expected<std::int64_t, Error> write_sale_row(Connection& conn, const Sale& sale, MarketCategory category,
                                             std::optional<std::int64_t> in_place) {
  std::int64_t count = whole(sale.count);
  double price = per_contract(sale.proceeds, count);
  if (in_place) {
    auto changed = execute(conn,
                           "UPDATE trades SET side = ?, count = ?, price = ?, cost = ?, pnl = NULL, status = "
                           "'settled', settled_at = datetime('now') WHERE id = ?",
                           {json::word(sale.side), count, price, sale.fees.to_double(), *in_place});
    if (!changed) return unexpected(changed.error());
    return *in_place;
  }
  Bind signal = sale.signal_id ? Bind(std::string_view(*sale.signal_id)) : Bind(nullptr);
  Bind order = sale.order_id.empty() ? Bind(nullptr) : Bind(std::string_view(sale.order_id));
  auto inserted = execute(conn,
                          "INSERT INTO trades (signal_id, ticker, category, side, count, price, cost, pnl, status, "
                          "kalshi_order_id, created_at, settled_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 'settled', ?, "
                          "datetime('now'), datetime('now'))",
                          {signal, sale.ticker, json::word(category), json::word(sale.side), count, price,
                           sale.fees.to_double(), order});
  if (!inserted) return unexpected(inserted.error());
  return sqlite3_last_insert_rowid(conn.handle());
}

Expected<Recorded, Error> sell(Connection& conn, const Sale& sale, std::optional<std::int64_t> in_place) {
  Recorded out;
  auto open = query<TradeRow>(conn, open_side_sql, {sale.ticker, json::word(sale.side)}, TradeRow::read);
  if (!open) return unexpected(open.error());
  if (auto closed = close_oldest(conn, *open, sale, out); !closed) return unexpected(closed.error());
  MarketCategory category = out.closed.empty() ? sale.category : out.closed.front().category;
  auto row = write_sale_row(conn, sale, category, in_place);
  if (!row) return unexpected(row.error());
  out.sale_id = *row;
  return out;
}

}  // namespace

Recorded& Recorded::operator+=(Recorded other) {
  closed.insert(closed.end(), other.closed.begin(), other.closed.end());
  if (other.opened) opened = std::move(other.opened);
  if (other.sale_id) sale_id = other.sale_id;
  unmatched += other.unmatched;
  if (other.today) today = std::move(other.today);
  return *this;
}

Expected<Recorded, Error> record_sale(Connection& conn, const Sale& sale) {
  if (whole(sale.count) <= 0) return Recorded{};
  return sell(conn, sale, std::nullopt);
}

Expected<Recorded, Error> record_order(Connection& conn, const FilledOrder& order) {
  const std::int64_t count = whole(order.count);
  Recorded out;
  if (count <= 0) return out;
  auto held = query_one<std::int64_t>(
      conn, "SELECT COALESCE(SUM(count), 0) FROM trades WHERE ticker = ? AND side = ? AND status = 'executed'",
      {order.ticker, json::word(other(order.side))}, [](const Row& r) { return r.int64(0); });
  if (!held) return unexpected(held.error());
  std::int64_t netted = std::min(count, held->value_or(0));
  Dollars netted_cost = share(order.fill_cost, netted, count);
  Dollars netted_fees = share(order.fees, netted, count);
  if (netted > 0) {
    // Each contract bought against one held pays a dollar for the pair: the held one sold at a
    // dollar less what the other cost.
    Sale sale{order.order_id,
              order.signal_id,
              order.ticker,
              order.category,
              other(order.side),
              Contracts::whole(netted),
              Dollars{one_dollar.micros * netted} - netted_cost,
              netted_fees};
    auto sold = sell(conn, sale, std::nullopt);
    if (!sold) return unexpected(sold.error());
    out += std::move(*sold);
  }
  if (std::int64_t rest = count - netted; rest > 0) {
    Dollars rest_cost = order.fill_cost - netted_cost;
    NewTrade trade{order.signal_id,
                   order.ticker,
                   order.category,
                   order.side,
                   rest,
                   per_contract(rest_cost, rest),
                   (rest_cost + order.fees - netted_fees).to_double(),
                   TradeStatus::Executed,
                   order.order_id};
    auto inserted = insert_trade(conn, trade);
    if (!inserted) return unexpected(inserted.error());
    out.opened = std::move(*inserted);
  }
  return out;
}

Expected<std::vector<std::string>, Error> markets_held_both_ways(Connection& conn) {
  return query<std::string>(conn,
                            "SELECT ticker FROM trades WHERE status = 'executed' GROUP BY ticker HAVING MIN(side) <> "
                            "MAX(side)",
                            {}, [](const Row& r) { return r.text(0); });
}

Expected<Recorded, Error> net_open_trades(Connection& conn, std::string_view ticker) {
  Recorded out;
  // Each pass settles the opposite trade or every older one it nets (both hold contracts), so
  // the passes end.
  for (;;) {
    auto open = query<TradeRow>(conn, open_trades_sql, {ticker}, TradeRow::read);
    if (!open) return unexpected(open.error());
    if (open->empty()) return out;
    const std::string& held_side = open->front().side;
    auto opposite = std::find_if(open->begin(), open->end(), [&](const TradeRow& t) { return t.side != held_side; });
    if (opposite == open->end()) return out;
    std::vector<TradeRow> older(open->begin(), opposite);
    const TradeRow o = *opposite;
    std::int64_t held = 0;
    for (const auto& t : older) held += t.count;
    std::int64_t netted = std::min<std::int64_t>(o.count, held);  // both above zero, as the rows read are
    // The order's price paid per contract and its cost with fees, as the trade keeps them.
    Dollars fill_cost = stored(o.price * o.count);
    Dollars fees = std::max(Dollars{}, stored(o.cost) - fill_cost);
    Dollars netted_cost = share(fill_cost, netted, o.count);
    Dollars netted_fees = share(fees, netted, o.count);
    Sale sale{o.kalshi_order_id.value_or(""),
              o.signal_id,
              std::string(ticker),
              parse_category(o.category),
              parse_side(held_side),
              Contracts::whole(netted),
              Dollars{one_dollar.micros * netted} - netted_cost,
              netted_fees};
    Recorded sold;
    if (auto closed = close_oldest(conn, older, sale, sold); !closed) return unexpected(closed.error());
    if (netted == o.count) {
      // The whole order netted: its row becomes the sale's.
      auto row = write_sale_row(conn, sale, parse_category(o.category), o.id);
      if (!row) return unexpected(row.error());
      sold.sale_id = *row;
    } else {
      auto rest = execute(conn, "UPDATE trades SET count = ?, cost = ? WHERE id = ?",
                          {std::int64_t{o.count} - netted, (stored(o.cost) - netted_cost - netted_fees).to_double(),
                           o.id});
      if (!rest) return unexpected(rest.error());
      auto row = write_sale_row(conn, sale, parse_category(o.category), std::nullopt);
      if (!row) return unexpected(row.error());
      sold.sale_id = *row;
    }
    out += std::move(sold);
  }
}

}  // namespace moonwake::store
