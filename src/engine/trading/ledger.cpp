/*
 * Order fills and sales go through record_once, which asks look_up what the store holds under the
 * order's id and runs the store write only when none of it is the order's own. Settling takes
 * another path: settle_market compares the net of the open trades with the exchange's count before
 * it closes them one by one. Nothing is kept here between calls. An error can come back after some
 * writes were made, so the caller's transaction has to undo them.
 */
#include "engine/trading/ledger.hpp"

#include "store/portfolio.hpp"
#include "store/rows.hpp"

namespace moonwake::engine::trading::ledger {

namespace {

// What the store already holds under the order's id: nothing, the order's own trades, or a
// trade of another market or signal.
struct Recorded {
  bool own = false;
  std::optional<Mismatch> mismatch;
};

Expected<Recorded, store::Error> look_up(store::Connection& conn, const std::string& order_id, const std::string& ticker,
                                         const std::optional<std::string>& signal_id) {
  Recorded out;
  // Without an id there is nothing to match, so the order counts as new and record_once goes on to
  // write it.
  if (order_id.empty()) return out;
  auto rows = store::trades_of_order(conn, order_id);
  if (!rows) return unexpected(rows.error());
  for (const auto& t : *rows) {
    bool same_market = t.ticker == ticker;
    // A signal missing on either side is no conflict: a trade without one matches an order that
    // served "a", while a trade of "b" does not.
    bool same_signal = !t.signal_id || !signal_id || *t.signal_id == *signal_id;
    if (same_market && same_signal) {
      out.own = true;
    } else if (!out.mismatch) {
      out.mismatch = Mismatch{order_id, ticker, signal_id, t.id, t.ticker, t.signal_id};
    }
  }
  if (out.own && signal_id) {
    // A trade recorded from the fills before the order's signal was known gets its signal now.
    auto attached = store::attach_signal(conn, order_id, ticker, *signal_id);
    if (!attached) return unexpected(attached.error());
  }
  return out;
}

template <class Record>
Expected<Outcome, store::Error> record_once(store::Connection& conn, const std::string& order_id,
                                            const std::string& ticker, const std::optional<std::string>& signal_id,
                                            Record&& record) {
  auto found = look_up(conn, order_id, ticker, signal_id);
  if (!found) return unexpected(found.error());
  Outcome out;
  // Moved before the early return, so the mismatch is reported whether or not the order was
  // recorded already. A mismatch alone does not stop the write below.
  out.mismatch = std::move(found->mismatch);
  if (found->own) {
    out.before = true;
    return out;
  }
  auto done = record();
  if (!done) return unexpected(done.error());
  out.recorded = std::move(*done);
  return out;
}

}  // namespace

std::string Mismatch::text() const {
  std::string t = "order " + order_id + " of " + ticker + " has the id of trade " + std::to_string(trade_id);
  // The market is compared first: a trade that differs in both market and signal is described by
  // its market.
  if (trade_ticker != ticker) {
    t += " of another market (" + trade_ticker + ")";
  } else {
    t += " of another signal (" + trade_signal_id.value_or("none") + ", not " + signal_id.value_or("none") + ")";
  }
  return t + ": the order is recorded on its own and that trade is left as it is";
}

Dollars result_of(std::int64_t count, Dollars payout, Dollars cost) {
  // The sum stays in whole micros until the end, so only the final result is rounded. Ten
  // contracts that cost $4.37 give $5.63 when each pays a dollar and -$4.37 when each pays
  // nothing.
  return (Dollars{payout.micros * count} - cost).to_cent();
}

Expected<Outcome, store::Error> record_order(store::Connection& conn, const store::FilledOrder& order) {
  return record_once(conn, order.order_id, order.ticker, order.signal_id,
                     [&] { return store::record_order(conn, order); });
}

Expected<Outcome, store::Error> record_sale(store::Connection& conn, const store::Sale& sale) {
  return record_once(conn, sale.order_id, sale.ticker, sale.signal_id, [&] { return store::record_sale(conn, sale); });
}

Expected<Settlement, store::Error> settle_market(store::Connection& conn, const exchange::Settlement& s) {
  Settlement out;
  // Any other result leaves the trades as they are and does not mark the market as waiting.
  if (s.market_result != "yes" && s.market_result != "no") return out;
  auto open = store::unsettled_trades(conn, s.ticker);
  if (!open) return unexpected(open.error());
  if (open->empty()) return out;
  std::int64_t held = 0;
  // Yes counts up and No counts down: 10 Yes and 4 No hold 6, to be compared with the exchange's
  // Yes count less its No count.
  for (const auto& t : *open) held += t.side == Side::Yes ? t.count : -std::int64_t{t.count};
  std::int64_t paid = (s.yes_count_fp.hundredths - s.no_count_fp.hundredths) / Contracts::per_contract;
  if (held != paid) {
    out.waiting = true;
    return out;
  }
  for (const auto& t : *open) {
    bool pays = json::word(t.side) == s.market_result;
    double pnl = result_of(t.count, pays ? one_dollar : Dollars{}, Dollars::from_double(t.cost)).to_double();
    auto changed = store::settle_trade(conn, t.id, pnl);
    if (!changed) return unexpected(changed.error());
    // No row changed means this call did not settle the trade, so its result must not be added to
    // the day again.
    if (*changed == 0) continue;
    auto day = store::add_daily_result(conn, t.category, pnl);
    if (!day) return unexpected(day.error());
    out.today = std::move(*day);
    out.settled.push_back({t.id, t.category, pnl});
  }
  return out;
}

}  // namespace moonwake::engine::trading::ledger
