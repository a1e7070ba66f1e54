// Reconciling the exchange's fills into the store: every order it filled that the store has not
// recorded is recorded once, through the ledger.
#include "engine/trading/sync.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/trading/ledger.hpp"
#include "engine/trading/resume.hpp"
#include "shared/log.hpp"
#include "shared/time.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"
#include "store/markets.hpp"
#include "store/portfolio.hpp"
#include "store/rows.hpp"
#include "store/signals.hpp"
#include "store/trades.hpp"

namespace moonwake::engine::trading {

namespace {

// How far before the newest fill seen the next reading starts: fills stamped in the same second,
// or made visible a little late, are read again rather than missed.
constexpr std::int64_t fills_overlap_seconds = 60;

// The side an order bought: its outcome side, else the one its side of the YES book buys.
Side bought_side(const std::optional<std::string>& outcome, const std::optional<std::string>& book) {
  if (outcome) return *outcome == "no" ? Side::No : Side::Yes;
  return book && *book == "ask" ? Side::No : Side::Yes;
}

// One order's fills among those read.
struct OrderFills {
  std::string order_id;
  std::string ticker;
  Side side = Side::Yes;
  Contracts count;
  Dollars fill_cost;
  Dollars fees;
  std::int64_t first_ts = 0;
};

// The fills grouped by order, in the order their first fills were made.
std::vector<OrderFills> group_by_order(const std::vector<exchange::Fill>& fills, std::int64_t& newest) {
  std::vector<std::int64_t> at(fills.size(), 0);
  for (std::size_t i = 0; i < fills.size(); ++i) at[i] = unix_seconds(fills[i].created_time).value_or(0);
  // The list may come newest first: it is walked oldest first.
  bool newest_first = fills.size() > 1 && at.front() > at.back();
  std::vector<OrderFills> orders;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t k = 0; k < fills.size(); ++k) {
    std::size_t i = newest_first ? fills.size() - 1 - k : k;
    const auto& f = fills[i];
    newest = std::max(newest, at[i]);
    auto [it, added] = index.try_emplace(f.order_id, orders.size());
    if (added) {
      OrderFills o;
      o.order_id = f.order_id;
      o.ticker = f.ticker;
      o.side = bought_side(f.outcome_side, f.book_side);
      o.first_ts = at[i];
      orders.push_back(std::move(o));
    }
    OrderFills& o = orders[it->second];
    Dollars no_price = f.no_price_dollars.value_or(Dollars{Dollars::per_dollar} - f.yes_price_dollars);
    Dollars price = o.side == Side::Yes ? f.yes_price_dollars : no_price;
    o.count += f.count_fp;
    o.fill_cost += cost_of(f.count_fp, price);
    o.fees += f.fee_cost.value_or(Dollars{});
    o.first_ts = std::min(o.first_ts, at[i]);
  }
  std::stable_sort(orders.begin(), orders.end(),
                   [](const OrderFills& a, const OrderFills& b) { return a.first_ts < b.first_ts; });
  return orders;
}

// The orders as the store knows them, for one statement.
template <class Orders, class Key>
std::vector<store::OrderKey> keys_of(const Orders& orders, Key&& key) {
  std::vector<store::OrderKey> keys;
  keys.reserve(orders.size());
  for (const auto& o : orders) keys.push_back(key(o));
  return keys;
}

// The ids of the signals an order may serve, by the client id derived from each; and the
// stored category of each market.
struct SignalOf {
  std::string id;
  MarketCategory category = MarketCategory::Other;
};
struct Lookups {
  std::unordered_map<std::string, SignalOf> signal_of;
  std::unordered_map<std::string, MarketCategory> categories;
};

Expected<Lookups, std::string> look_up(store::Connection& conn, std::vector<std::string> tickers) {
  Lookups out;
  {
    // An expired signal may have had its order placed all the same (an execution that found
    // the market moved when it came back after a crash): the recent ones are looked at too.
    auto waiting = store::query<std::pair<std::string, std::string>>(
        conn,
        "SELECT id, category FROM trade_signals WHERE status IN ('approved', 'pending') OR (status = 'expired' "
        "AND created_at >= datetime('now', '-2 days'))",
        {}, [](const store::Row& r) { return std::make_pair(r.text(0), r.text(1)); });
    if (!waiting) return unexpected("reading the signals: " + waiting.error().message);
    for (auto& [id, category] : *waiting) {
      out.signal_of.emplace(exchange::signal_order_id(id), SignalOf{id, store::parse_category(category)});
    }
  }
  std::sort(tickers.begin(), tickers.end());
  tickers.erase(std::unique(tickers.begin(), tickers.end()), tickers.end());
  auto found = store::market_categories(conn, tickers);
  if (!found) return unexpected("reading the markets: " + found.error().message);
  out.categories = std::move(*found);
  return out;
}

}  // namespace

Expected<FillsReconciled, std::string> reconcile_fills(exchange::ExchangeClient& client, store::Pool& pool,
                                                       bus::EventHub& hub) {
  std::optional<std::int64_t> seen = stored_seconds(pool, fills_seen_key);
  std::optional<std::int64_t> since;
  if (seen) since = *seen - fills_overlap_seconds;
  auto fills = client.fills(since);
  if (!fills) return unexpected("fills: " + fills.error().text());
  std::int64_t newest = seen.value_or(0);
  std::vector<OrderFills> orders = group_by_order(*fills, newest);
  fills->clear();
  fills->shrink_to_fit();

  std::unordered_set<std::string> known;
  {
    auto recorded = store::recorded_orders(
        *pool.acquire(), keys_of(orders, [](const OrderFills& o) { return store::OrderKey{o.order_id, o.ticker}; }));
    if (!recorded) return unexpected("reading the recorded orders: " + recorded.error().message);
    known = std::move(*recorded);
  }
  std::vector<const OrderFills*> missing;
  for (const auto& o : orders) {
    if (!known.contains(o.order_id)) missing.push_back(&o);
  }

  // What the fills do not say: each order's client id, whether it is done, its own totals.
  std::unordered_map<std::string, exchange::Order> details;
  if (!missing.empty()) {
    std::unordered_set<std::string_view> wanted;
    for (const auto* o : missing) wanted.insert(o->order_id);
    auto listed = client.orders(std::nullopt, since);
    if (!listed) return unexpected("orders: " + listed.error().text());
    for (auto& o : *listed) {
      if (wanted.contains(o.order_id)) details.emplace(o.order_id, std::move(o));
    }
    for (const auto* o : missing) {
      if (details.contains(o->order_id)) continue;
      auto one = client.order(o->order_id);
      if (one) {
        details.emplace(o->order_id, std::move(*one));
      } else if (one.error().status != 404) {
        return unexpected("order " + o->order_id + ": " + one.error().text());
      }
    }
  }

  Lookups lookups;
  if (!missing.empty()) {
    std::vector<std::string> tickers;
    for (const auto* o : missing) tickers.push_back(o->ticker);
    auto found = look_up(*pool.acquire(), std::move(tickers));
    if (!found) return unexpected(found.error());
    lookups = std::move(*found);
  }
  const auto& signal_of = lookups.signal_of;
  const auto& categories = lookups.categories;

  std::vector<store::FilledOrder> todo;
  std::int64_t resume = newest;
  for (const auto* o : missing) {
    store::FilledOrder f{o->order_id, std::nullopt, o->ticker, MarketCategory::Other,
                         o->side,     o->count,     o->fill_cost, o->fees};
    if (auto c = categories.find(o->ticker); c != categories.end()) f.category = c->second;
    if (auto d = details.find(o->order_id); d != details.end()) {
      const exchange::Order& order = d->second;
      if (order.status == "resting") {
        // More may fill: it is recorded once it is done, so the next reading starts before it.
        resume = std::min(resume, o->first_ts);
        continue;
      }
      f.side = bought_side(order.outcome_side, order.book_side);
      if (order.fill_count_fp != o->count && (order.taker_fill_cost_dollars || order.maker_fill_cost_dollars)) {
        // Some of its fills lie before those read: the order's own totals. (Otherwise the fills,
        // which price each side explicitly, are taken.)
        f.count = order.fill_count_fp;
        f.fill_cost = exchange::fill_cost_of(order);
        f.fees = exchange::fees_of(order);
      }
      if (order.client_order_id) {
        if (auto s = signal_of.find(*order.client_order_id); s != signal_of.end()) {
          f.signal_id = s->second.id;
          f.category = s->second.category;
        }
      }
    }
    todo.push_back(std::move(f));
  }

  store::Recorded recorded;
  std::vector<Trade> opened;
  std::vector<std::string> moved;
  FillsReconciled result;
  auto stored = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    recorded = {};
    opened.clear();
    moved.clear();
    result = {};
    // The executor may have recorded some of them meanwhile.
    auto known_now = store::recorded_orders(
        conn, keys_of(todo, [](const store::FilledOrder& f) { return store::OrderKey{f.order_id, f.ticker}; }));
    if (!known_now) return unexpected(known_now.error());
    auto both_ways = store::markets_held_both_ways(conn);
    if (!both_ways) return unexpected(both_ways.error());
    for (const auto& ticker : *both_ways) {
      auto netted = store::net_open_trades(conn, ticker);
      if (!netted) return unexpected(netted.error());
      recorded += std::move(*netted);
    }
    for (const auto& f : todo) {
      if (known_now->contains(f.order_id)) continue;
      auto done = ledger::record_order(conn, f);
      if (!done) return unexpected(done.error());
      if (done->mismatch) result.mismatches.push_back(std::move(*done->mismatch));
      if (done->before) continue;
      if (done->recorded.opened) opened.push_back(*done->recorded.opened);
      recorded += std::move(done->recorded);
      ++result.orders;
      if (f.signal_id) {
        for (SignalStatus from : {SignalStatus::Approved, SignalStatus::Pending, SignalStatus::Expired}) {
          auto changed = store::move_signal(conn, *f.signal_id, from, SignalStatus::Executed);
          if (!changed) return unexpected(changed.error());
          if (*changed > 0) {
            moved.push_back(*f.signal_id);
            break;
          }
        }
      }
    }
    if (!orders.empty() && (!seen || resume != *seen)) {
      auto mark = store::set_state(conn, fills_seen_key, std::to_string(resume));
      if (!mark) return unexpected(mark.error());
    }
    return Done{};
  });
  if (!stored) return unexpected("storing fills: " + stored.error().message);
  result.closed = recorded.closed.size();

  for (const auto& id : moved) (void)hub.publish(events::SignalUpdated{id, SignalStatus::Executed});
  for (auto& t : opened) (void)hub.publish(events::TradeExecuted{{std::move(t)}});
  for (const auto& c : recorded.closed) (void)hub.publish(events::TradeSettled{c.trade_id, c.pnl});
  if (recorded.today) {
    const auto& day = *recorded.today;
    (void)hub.publish(events::DailyPnlUpdated{day.date, day.pnl, day.wins, day.losses});
  }
  return result;
}

}  // namespace moonwake::engine::trading
