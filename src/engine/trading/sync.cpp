/*
 * Copies the exchange's open markets, balance and positions into the store. Markets and account
 * follow the same path: the exchange is read in full first, one transaction then writes the
 * result, and the caller gets an answer only after that. A failed read or write comes back as text
 * saying which step it was. The account path also compares positions before and after the write,
 * so that unchanged ones are not announced again. Apart from the category table, built once,
 * nothing is kept between calls.
 */
#include "engine/trading/sync.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/trading/ledger.hpp"
#include "engine/trading/resume.hpp"
#include "shared/categories.hpp"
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

std::optional<double> fraction(const std::optional<Dollars>& d) {
  if (!d) return std::nullopt;
  return d->to_double();
}

// Integer division drops a part of a contract, so volume and open interest are rounded down. A
// missing count stays missing and does not become zero.
std::optional<std::int64_t> whole(const std::optional<Contracts>& c) {
  if (!c) return std::nullopt;
  return c->hundredths / Contracts::per_contract;
}

store::MarketRecord record_of(const exchange::Market& m, MarketCategory category) {
  store::MarketRecord r;
  r.ticker = m.ticker;
  // The fallback runs from the title to the yes subtitle to the ticker. Only an absent value falls
  // through; an empty title is kept as it is.
  r.title = m.title.value_or(m.yes_sub_title.value_or(m.ticker));
  // Without a series, the event ticker up to its first hyphen stands in: "ABC-25" gives "ABC".
  // With no hyphen, find returns npos and the whole event ticker is used.
  r.series_ticker = m.series_ticker.value_or(m.event_ticker.substr(0, m.event_ticker.find('-')));
  r.category = category;
  r.yes_price = fraction(m.yes_ask_dollars);
  r.no_price = fraction(m.no_ask_dollars);
  r.volume = whole(m.volume_fp);
  r.open_interest = whole(m.open_interest_fp);
  r.close_time = m.close_time;
  // An empty result counts as no result, so the record's field is left untouched.
  if (m.result && !m.result->empty()) r.result = *m.result;
  r.event_ticker = m.event_ticker;
  return r;
}

}  // namespace

const std::vector<CategorySeries>& default_series() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<CategorySeries> table = [] {
    std::vector<CategorySeries> out;
    for (const auto& row : categories::all()) out.push_back({row.category, {row.series.begin(), row.series.end()}});
    return out;
  }();
  return table;
}

Expected<std::vector<exchange::Market>, std::string> sync_markets(exchange::ExchangeClient& client, store::Pool& pool,
                                                                  const CategorySeries& category) {
  std::vector<exchange::Market> open;
  std::vector<store::MarketRecord> records;
  for (const auto& series : category.series) {
    exchange::MarketQuery query;
    query.status = "open";
    query.series_ticker = series;
    auto markets = client.markets(query);
    // One unreadable series gives up the whole category before anything is stored, so callers
    // never take a partial list for the complete one.
    if (!markets) return unexpected("markets of " + series + ": " + markets.error().text());
    for (auto& m : *markets) {
      // The record has to be made first, because the next line moves the market away.
      records.push_back(record_of(m, category.category));
      open.push_back(std::move(m));
    }
  }
  auto stored = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    if (auto done = store::upsert_markets(conn, records); !done) return unexpected(done.error());
    // A category without a row in the table still has its markets stored, but no last-run stamp.
    if (const auto* row = categories::find(category.category)) {
      auto stamp = store::set_state(conn, row->last_run_key, format_sql_datetime(now()));
      if (!stamp) return unexpected(stamp.error());
    }
    return Done{};
  });
  if (!stored) return unexpected("storing markets: " + stored.error().message);
  return open;
}

Expected<double, std::string> reconcile_account(exchange::ExchangeClient& client, store::Pool& pool,
                                              bus::EventHub& hub,
                                              const std::function<void(double balance, const exchange::Balance& reported)>& on_stored) {
  auto balance = client.balance();
  if (!balance) return unexpected("balance: " + balance.error().text());
  // Both replies are in hand before the store is touched; if either read fails, the stored balance
  // and positions stay as they were.
  auto positions = client.positions();
  if (!positions) return unexpected("positions: " + positions.error().text());

  std::vector<store::AccountPosition> held;
  for (const auto& p : *positions) {
    // Only a net position of exactly zero is skipped; a negative one is kept.
    if (p.position_fp.hundredths == 0) continue;
    held.push_back({p.ticker, p.position_fp, p.market_exposure_dollars, p.total_traded_dollars.value_or(Dollars{})});
  }
  std::vector<Position> before;
  std::vector<Position> after;
  Portfolio portfolio;
  auto stored = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    // Must be read before write_positions below, or the later comparison would find the new
    // positions on both sides.
    before = store::stored_positions(conn);
    if (auto done = store::write_balance(conn, Dollars::from_cents(balance->balance)); !done) {
      return unexpected(done.error());
    }
    if (auto done = store::write_positions(conn, held); !done) return unexpected(done.error());
    // Built on the same connection after both writes, so it reflects the balance and positions
    // just written.
    portfolio = store::build_portfolio(conn);
    return Done{};
  });
  if (!stored) return unexpected("storing the account: " + stored.error().message);
  if (on_stored) on_stored(portfolio.balance, *balance);

  (void)hub.publish(events::BalanceUpdated{portfolio.balance, portfolio.portfolio_value});
  // Positions are compared as JSON text by ticker, so a difference in any serialized field counts
  // as a change.
  std::map<std::string, std::string> previous;
  for (const auto& p : before) previous[p.ticker] = json::to_text(p);
  for (const auto& p : portfolio.open_positions) {
    auto it = previous.find(p.ticker);
    if (it == previous.end() || it->second != json::to_text(p)) (void)hub.publish(events::PositionUpdated{{p}});
  }
  return portfolio.balance;
}

}  // namespace moonwake::engine::trading
