/*
 * Sells held positions with one immediate-or-cancel order each and enters what filled in the
 * store. The exchange's fills are reconciled first, then the positions are read and the wanted
 * ones closed one after another, each yielding a result. Trouble with one position stays in its
 * result and the rest go on; failing to read the positions ends the whole call. Settled trades and
 * closed positions are announced as they happen, while the day's figures and the account follow
 * once at the end.
 */
#include "engine/trading/closing.hpp"

#include <algorithm>

#include "engine/trading/ledger.hpp"
#include "engine/trading/sync.hpp"
#include "exchange/grid.hpp"
#include "exchange/pacing.hpp"
#include "shared/log.hpp"
#include "store/markets.hpp"
#include "store/trades.hpp"

namespace moonwake::engine::trading {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::trading");
  return l;
}

constexpr std::int64_t cent = Dollars::per_cent;

Contracts magnitude(Contracts c) { return Contracts{c.hundredths < 0 ? -c.hundredths : c.hundredths}; }

// The held side's bid less the slippage, down to the cent, never below one cent.
Dollars sell_limit(Dollars best_bid, Dollars slippage) {
  std::int64_t micros = best_bid.micros - slippage.micros;
  // A bid of $0.455 less $0.02 is 435000 micros, 43 whole cents, so $0.43. A slippage as large as
  // the bid gives zero or less, which the max lifts to one cent.
  return Dollars{std::max<std::int64_t>(micros / cent, 1) * cent};
}

// What the sold contracts brought per contract, to the micro-dollar.
Dollars average(Dollars total, Contracts count) {
  if (count.hundredths <= 0) return Dollars{};
  // The product is formed in 128 bits so that a large total cannot overflow. $4.30 for 10
  // contracts: 4300000 * 100 / 1000 = 430000 micros, or $0.43; a remainder is cut off.
  return Dollars{static_cast<std::int64_t>(static_cast<__int128>(total.micros) * Contracts::per_contract /
                                           count.hundredths)};
}

// Today's statistics after the last trade a close settled, announced once at the end.
struct Published {
  std::optional<DailyStats> today;
};

// Sells one position; records and announces what filled.
PositionClose close_one(exchange::ExchangeClient& client, store::Pool& pool, bus::EventHub& hub,
                        std::string_view command_id, const exchange::MarketPosition& position, Dollars slippage,
                        Published& published) {
  PositionClose r;
  r.ticker = position.ticker;
  // The sign tells the side: positive holds YES, negative NO. Zero would count as NO, so the
  // caller skips it.
  r.side = position.position_fp.hundredths > 0 ? Side::Yes : Side::No;
  r.held = magnitude(position.position_fp);
  // Used up to placing the order and not after it: once something has filled, the result must go
  // on saying so.
  auto fail = [&](std::string why) {
    r.outcome = PositionClose::Outcome::Failed;
    r.detail = std::move(why);
    return r;
  };

  auto market = client.market(r.ticker);
  if (!market) return fail("reading the market: " + market.error().text());
  if (market->status != "active") {
    r.outcome = PositionClose::Outcome::NotTrading;
    r.detail = "the market is " + market->status;
    return r;
  }
  auto book = client.order_book(r.ticker);
  if (!book) return fail("reading the book: " + book.error().text());
  // The book lists bids for each side separately, so the held side's own list is the one to sell
  // into.
  const auto& bids = r.side == Side::Yes ? book->yes_dollars : book->no_dollars;
  if (!bids || bids->empty()) {
    r.outcome = PositionClose::Outcome::NoBids;
    r.detail = "nobody bids for " + std::string(json::word(r.side)) + " now";
    return r;
  }
  // The last level is taken as the best bid, which relies on the levels running from the lowest
  // price up.
  r.limit = sell_limit(bids->back().price, slippage);
  // On the market's grid, never below the floor: selling YES asks at it, selling NO bids for YES
  // at a dollar less it.
  const exchange::BookSide book_side = r.side == Side::Yes ? exchange::BookSide::Ask : exchange::BookSide::Bid;
  // A NO floor of $0.43 becomes a YES bid of $0.57.
  Dollars yes_limit = r.side == Side::Yes ? r.limit : one_dollar - r.limit;
  // If no grid price comes back, the limit in whole cents stands.
  if (auto on = exchange::on_grid(*market, yes_limit, exchange::not_worse_for(book_side))) yes_limit = *on;
  // Turned back to the held side, so that the result reports the price really ordered.
  r.limit = r.side == Side::Yes ? yes_limit : one_dollar - yes_limit;

  // On the YES leg: selling YES asks at the limit; selling NO bids for YES at one dollar less it.
  exchange::CreateOrder order{r.ticker,
                              book_side,
                              r.held,
                              yes_limit,
                              exchange::TimeInForce::ImmediateOrCancel,
                              exchange::SelfTradePrevention::TakerAtCross,
                              exchange::close_order_id(command_id, r.ticker),
                              true};
  // The order's id is built from the command and the ticker, which ties a repeated command to its
  // earlier sale.
  auto placed = client.place_order(order);
  if (!placed) return fail("placing the order: " + placed.error().text());
  r.order_id = placed->order_id;
  r.sold = placed->fill_count_fp;
  // An immediate-or-cancel order may end without a fill. The result keeps its order id, and
  // nothing is recorded or announced.
  if (r.sold.hundredths <= 0) {
    r.outcome = PositionClose::Outcome::NothingFilled;
    r.detail = "nothing filled at " + format_dollars(r.limit) + " or better";
    return r;
  }
  r.outcome = r.sold < r.held ? PositionClose::Outcome::PartlySold : PositionClose::Outcome::Sold;

  // The order bought the other side; each of its contracts paired with a held one is worth a dollar.
  Dollars other_cost = exchange::fill_cost_of(*placed);
  Dollars fees = exchange::fees_of(*placed);
  // Ten contracts whose other side cost $5.70 brought 10 - 5.70 = $4.30, an average of $0.43. Fees
  // are kept apart, so the sell price is before fees.
  Dollars proceeds = cost_of(r.sold, one_dollar) - other_cost;
  r.sell_price = average(proceeds, r.sold);

  // The category is a placeholder until the store's own is looked up in the transaction below.
  store::Sale sale{placed->order_id, std::nullopt, r.ticker, MarketCategory::Other, r.side, r.sold, proceeds, fees};
  ledger::Outcome outcome;
  // The category lookup and the sale share one transaction. The lambda returns just Done, so the
  // ledger's outcome leaves through the captured variable.
  auto stored = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    auto categories = store::market_categories(conn, {r.ticker});
    if (!categories) return unexpected(categories.error());
    if (auto c = categories->find(r.ticker); c != categories->end()) sale.category = c->second;
    auto done = ledger::record_sale(conn, sale);
    if (!done) return unexpected(done.error());
    outcome = std::move(*done);
    return Done{};
  });
  // The outcome stays sold or partly sold and the sold count stays set, so the caller still
  // reconciles the account; no events go out for this position.
  if (!stored) {
    // Sold on the exchange all the same: the next reconciliation of the fills records it.
    r.detail = "sold, but recording the sale failed: " + stored.error().message;
    logger()->error("{} {}", r.ticker, r.detail);
    return r;
  }
  if (outcome.mismatch) logger()->error("closing {}: {}", r.ticker, outcome.mismatch->text());
  // A sale already recorded returns ahead of the publishing below, so its trades are not announced
  // a second time.
  if (outcome.before) {
    r.outcome = PositionClose::Outcome::SoldBefore;
    return r;
  }
  const store::Recorded& recorded = outcome.recorded;
  r.trades_closed = recorded.closed.size();
  if (recorded.unmatched > 0) {
    r.detail = std::to_string(recorded.unmatched) + " contracts sold had no open trade in the store";
  }
  // Published after the transaction has succeeded, so listeners do not hear of trades the store
  // failed to close.
  for (const auto& c : recorded.closed) (void)hub.publish(events::TradeSettled{c.trade_id, c.pnl});
  // Each close overwrites the figures of the one before, leaving the latest for the caller to
  // announce.
  if (recorded.today) published.today = std::move(recorded.today);
  // The event carries whole contracts: 250 hundredths go out as 2.
  auto contracts = static_cast<std::int32_t>(r.sold.hundredths / Contracts::per_contract);
  (void)hub.publish(events::PositionClosed{r.ticker, contracts, r.sell_price.to_double()});
  return r;
}

}  // namespace

std::string_view describe(PositionClose::Outcome outcome) {
  switch (outcome) {
    case PositionClose::Outcome::Sold: return "sold";
    case PositionClose::Outcome::PartlySold: return "partly sold";
    case PositionClose::Outcome::SoldBefore: return "sold by this command before";
    case PositionClose::Outcome::NothingFilled: return "nothing filled";
    case PositionClose::Outcome::NothingHeld: return "nothing held";
    case PositionClose::Outcome::NoBids: return "no bids";
    case PositionClose::Outcome::NotTrading: return "not trading";
    case PositionClose::Outcome::Failed: return "failed";
  }
  // Reached by a value outside the enumerators, which the switch lets through.
  return "failed";
}

Expected<std::vector<PositionClose>, std::string> close_positions(
    exchange::ExchangeClient& client, store::Pool& pool, bus::EventHub& hub, std::string_view command_id,
    const std::optional<std::vector<std::string>>& only_tickers, Dollars slippage) {
  // Every held contract should have its trade before trades are closed against a sale.
  if (auto fills = reconcile_fills(client, pool, hub); !fills) {
    // Closing goes on regardless; contracts still lacking a trade then show up as unmatched in the
    // result.
    logger()->warn("closing positions on a store behind the exchange's fills: {}", fills.error());
  }
  auto positions = client.positions();
  if (!positions) return unexpected("positions: " + positions.error().text());

  std::vector<PositionClose> out;
  Published published;
  bool sold = false;
  auto wanted = [&](const std::string& ticker) {
    // No list means all positions, while an empty list selects none.
    return !only_tickers || std::find(only_tickers->begin(), only_tickers->end(), ticker) != only_tickers->end();
  };
  for (const auto& p : *positions) {
    // A position of zero gets no result here, so if its ticker was asked for it is reported below
    // as nothing held.
    if (p.position_fp.hundredths == 0 || !wanted(p.ticker)) continue;
    PositionClose r = close_one(client, pool, hub, command_id, p, slippage, published);
    sold = sold || r.sold.hundredths > 0;
    logger()->info("closing {} ({} {} held): {}{}{}", r.ticker, format_contracts(r.held), json::word(r.side),
                   describe(r.outcome), r.detail.empty() ? "" : ": ", r.detail);
    out.push_back(std::move(r));
  }
  if (only_tickers) {
    for (const auto& ticker : *only_tickers) {
      // The search covers rows added by this loop too, so a ticker listed twice gets one row.
      bool seen = std::any_of(out.begin(), out.end(), [&](const PositionClose& r) { return r.ticker == ticker; });
      if (seen) continue;
      PositionClose r;
      r.ticker = ticker;
      r.outcome = PositionClose::Outcome::NothingHeld;
      out.push_back(std::move(r));
    }
  }
  if (published.today) {
    const auto& day = *published.today;
    (void)hub.publish(events::DailyPnlUpdated{day.date, day.pnl, day.wins, day.losses});
  }
  // Also true when a sale filled but could not be recorded, since the account changed all the
  // same. A failure here is logged and the results are still returned.
  if (sold) {
    if (auto account = reconcile_account(client, pool, hub); !account) {
      logger()->warn("reconciling the account after closing: {}", account.error());
    }
  }
  return out;
}

}  // namespace moonwake::engine::trading
