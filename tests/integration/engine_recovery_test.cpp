// Crashes between the exchange and the store: an order sent and never recorded, an order that
// filled while the store refused its trade, and a reconciliation whose transaction fails part
// way. Whichever runs next — the executor again or the reconciliation of the fills — records the
// order once, places nothing more, and leaves the store saying what the exchange says.
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/trading/execution.hpp"
#include "engine/trading/sync.hpp"
#include "integration/trading_account.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"
#include "store/trades.hpp"

namespace moonwake::engine::trading {
namespace {

using test::level;
using test::usd;

class EngineRecovery : public ::testing::Test, protected test::TradingAccount {
 protected:
  // YES asks 0.48 ×10 then 0.50 ×20; NO asks 0.55 ×5 then 0.60 ×10.
  void list_market(const std::string& ticker) {
    list(ticker, {level("0.40", 10), level("0.45", 5)}, {level("0.50", 20), level("0.52", 10)});
  }

  // The store refuses to add trades once it holds `after` of them, as a full disk would.
  void refuse_trades(int after) {
    auto writer = pool->writer();
    ASSERT_TRUE(writer);
    auto made = (*writer)->exec(
        "CREATE TRIGGER refuse_trades BEFORE INSERT ON trades WHEN (SELECT COUNT(*) FROM trades) >= " +
        std::to_string(after) + " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    ASSERT_TRUE(made) << made.error().message;
  }
  void accept_trades() {
    auto writer = pool->writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->exec("DROP TRIGGER refuse_trades"));
  }

  // Everything the store says about trading, as text to compare.
  std::string snapshot() {
    std::string out;
    for (const auto& t : trades()) {
      out += std::to_string(t.id) + " " + t.signal_id.value_or("-") + " " + t.ticker + " " + t.side + " " +
             std::to_string(t.count) + " " + std::to_string(t.price) + " " + std::to_string(t.cost) + " " +
             (t.pnl ? std::to_string(*t.pnl) : "-") + " " + t.status + " " + t.kalshi_order_id.value_or("-") + "\n";
    }
    auto conn = pool->acquire();
    for (const auto& [key, value] : store::state_values(*conn)) out += key + "=" + value + "\n";
    auto signals = store::query<std::string>(*conn, "SELECT id || ' ' || status FROM trade_signals ORDER BY id", {},
                                             [](const store::Row& r) { return r.text(0); });
    for (const auto& s : *signals) out += s + "\n";
    auto days = store::daily_stats(*conn, 1);
    for (const auto& d : *days) out += d.date + " " + std::to_string(d.pnl) + " " + std::to_string(d.losses) + "\n";
    return out;
  }

  std::vector<store::TradeRow> trades_of(const std::string& order_id) {
    std::vector<store::TradeRow> out;
    for (auto& t : trades()) {
      if (t.kalshi_order_id == order_id) out.push_back(std::move(t));
    }
    return out;
  }
};

TEST_F(EngineRecovery, AnOrderTheStoreNeverHeardOfIsRecordedOnceByWhicheverRunsNext) {
  auto reconcile = [&] {
    auto done = reconcile_fills(*client, *pool, *hub);
    ASSERT_TRUE(done) << done.error();
  };
  auto execute_again = [&](const std::string& signal) {
    Executor executor(*client, pool, hub, risk);
    auto done = executor.execute(signal);
    EXPECT_NE(done.outcome, Execution::Outcome::Failed) << done.reason;
  };
  struct Case {
    std::string name;
    bool store_refused;        // false: sent and the engine died; true: filled while the store refused it
    bool executor_first;       // which recovery runs first; the other runs after it
    bool price_moved = false;  // the market moved past the signal's price meanwhile
  };
  const Case cases[] = {{"sent-then-reconciled", false, false},
                        {"sent-then-executed", false, true},
                        {"refused-then-reconciled", true, false},
                        {"refused-then-executed", true, true},
                        {"sent-then-moved-then-executed", false, true, true}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ticker = "KXHIGHNY-26DEC1" + std::to_string(++i) + "-B45.5";
    const std::string signal = "sig-" + c.name;
    list_market(ticker);
    if (c.store_refused) {
      refuse_trades(0);
      auto failed = buy(signal, ticker, Side::Yes, 4);
      EXPECT_EQ(failed.outcome, Execution::Outcome::Failed);
      accept_trades();
    } else {
      approve(signal, ticker, Side::Yes, 4);
      sent_behind_the_store(signal, ticker, Side::Yes, 4);
    }
    ASSERT_EQ(position(ticker), 4);
    ASSERT_EQ(open_count(ticker), 0);
    ASSERT_EQ(signal_status(signal), "approved");
    // YES now asks 0.60: the signal would expire, but its order is there and is recorded.
    if (c.price_moved) list(ticker, {level("0.40", 10)}, {level("0.40", 20)});

    if (c.executor_first) {
      execute_again(signal);
      // Recorded by the executor itself, never expired on the way.
      EXPECT_EQ(signal_status(signal), "executed");
      reconcile();
    } else {
      reconcile();
      execute_again(signal);
    }
    auto orders = service->exchange->orders(ticker);
    ASSERT_EQ(orders.size(), 1u);
    auto rows = trades_of(orders[0].order_id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].count, 4);
    EXPECT_EQ(rows[0].status, "executed");
    EXPECT_EQ(rows[0].signal_id, signal);
    EXPECT_DOUBLE_EQ(rows[0].cost, 1.99);  // 4 × 0.48 and a 0.07 fee
    EXPECT_EQ(open_count(ticker), 4);
    EXPECT_EQ(signal_status(signal), "executed");
  }
}

TEST_F(EngineRecovery, AReconciliationThatFailsPartWayStoresNothingAndTheNextStoresEverything) {
  const std::string ny = "KXHIGHNY-26DEC17-B45.5";
  const std::string chi = "KXHIGHCHI-26DEC17-B30.5";
  list_market(ny);
  list_market(chi);
  // Behind the store: two bought for signals, and three of the first sold at 0.45 by hand.
  approve("r1", ny, Side::Yes, 4);
  approve("r2", chi, Side::No, 2);
  sent_behind_the_store("r1", ny, Side::Yes, 4);
  sent_behind_the_store("r2", chi, Side::No, 2);
  auto sold = service->exchange->create({ny, exchange::BookSide::Ask, Contracts::whole(3), usd("0.45"),
                                         exchange::TimeInForce::ImmediateOrCancel,
                                         exchange::SelfTradePrevention::TakerAtCross, "by-hand", std::nullopt},
                                        paper::Clock::now());
  ASSERT_TRUE(sold);
  ASSERT_EQ(sold->fill_count_fp, Contracts::whole(3));

  // The first trade goes in; the next is refused, and the transaction with it.
  refuse_trades(1);
  std::string before = snapshot();
  auto receiver = hub->subscribe();
  auto failed = reconcile_fills(*client, *pool, *hub);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("database or disk is full"), std::string::npos) << failed.error();
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(store::state_value(*pool->acquire(), fills_seen_key));
  EXPECT_TRUE(drain(receiver).empty());

  accept_trades();
  auto done = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->orders, 3u);
  EXPECT_EQ(done->closed, 1u);
  EXPECT_EQ(open_count(ny), position(ny));
  EXPECT_EQ(open_count(chi), position(chi));
  EXPECT_EQ(open_count(ny), 1);
  EXPECT_EQ(signal_status("r1"), "executed");
  EXPECT_EQ(signal_status("r2"), "executed");
  // The sale closed three of r1's four: 1.35 less its 0.06 fee, against 3/4 of 1.99.
  auto sale = trades_of(sold->order_id);
  ASSERT_EQ(sale.size(), 1u);
  EXPECT_EQ(sale[0].count, 3);
  EXPECT_DOUBLE_EQ(sale[0].price, 0.45);
  bool split_found = false;
  for (const auto& t : trades()) {
    if (t.signal_id == std::optional<std::string>("r1") && t.status == "settled") {
      split_found = true;
      EXPECT_EQ(t.count, 3);
      EXPECT_DOUBLE_EQ(*t.pnl, -0.2);  // 1.35 − 1.4925 − 0.06 = −0.2025
    }
  }
  EXPECT_TRUE(split_found);
  auto published = drain(receiver);
  EXPECT_EQ(events_of<events::TradeExecuted>(published).size(), 2u);
  EXPECT_EQ(events_of<events::SignalUpdated>(published).size(), 2u);
  EXPECT_EQ(events_of<events::TradeSettled>(published).size(), 1u);
  EXPECT_EQ(events_of<events::DailyPnlUpdated>(published).size(), 1u);
  ASSERT_TRUE(store::state_value(*pool->acquire(), fills_seen_key));

  // Once more: nothing changes and nothing is announced.
  std::string after = snapshot();
  auto again = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->orders, 0u);
  EXPECT_EQ(snapshot(), after);
  EXPECT_TRUE(drain(receiver).empty());
}

TEST_F(EngineRecovery, FillsAreReadFromALittleBeforeTheNewestSeenBefore) {
  const std::string ny = "KXHIGHNY-26DEC17-B45.5";
  list_market(ny);
  approve("now", ny, Side::Yes, 2);
  sent_behind_the_store("now", ny, Side::Yes, 2);
  auto first = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->orders, 1u);
  auto mark = store::state_value(*pool->acquire(), fills_seen_key);
  ASSERT_TRUE(mark);
  EXPECT_NEAR(std::stod(*mark), std::chrono::duration_cast<std::chrono::seconds>(
                                    paper::Clock::now().time_since_epoch()).count(), 5);

  // An order whose fills are two hours older than the mark is history already read: not again.
  auto old = service->exchange->create({ny, exchange::BookSide::Bid, Contracts::whole(1), usd("0.49"),
                                        exchange::TimeInForce::ImmediateOrCancel,
                                        exchange::SelfTradePrevention::TakerAtCross, "old", std::nullopt},
                                       paper::Clock::now() - std::chrono::hours(2));
  ASSERT_TRUE(old);
  auto second = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->orders, 0u);
  EXPECT_TRUE(trades_of(old->order_id).empty());

  // Without the mark, everything is read, and only what is new is recorded.
  ASSERT_TRUE(store::execute(*pool, "DELETE FROM engine_state WHERE key = ?", {fills_seen_key}));
  auto all = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->orders, 1u);
  EXPECT_EQ(trades_of(old->order_id).size(), 1u);
  EXPECT_EQ(open_count(ny), 3);
}

TEST_F(EngineRecovery, AnOrderStillRestingIsRecordedOnceItIsDone) {
  const std::string ny = "KXHIGHNY-26DEC17-B45.5";
  list_market(ny);
  // Two hours ago ten filled at 0.48 and five rested at that price; a NO order fills now.
  auto resting = service->exchange->create({ny, exchange::BookSide::Bid, Contracts::whole(15), usd("0.48"),
                                            exchange::TimeInForce::GoodTillCanceled,
                                            exchange::SelfTradePrevention::TakerAtCross, "resting", std::nullopt},
                                           paper::Clock::now() - std::chrono::hours(2));
  ASSERT_TRUE(resting);
  ASSERT_EQ(resting->status, "resting");
  ASSERT_EQ(resting->fill_count_fp, Contracts::whole(10));
  approve("later", ny, Side::No, 2);
  sent_behind_the_store("later", ny, Side::No, 2);
  auto waiting = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting->orders, 1u);
  EXPECT_TRUE(trades_of(resting->order_id).empty());

  ASSERT_TRUE(service->exchange->cancel(resting->order_id, paper::Clock::now()));
  auto done = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->orders, 1u);
  // Recorded after the NO order, its ten net the two NO first (a sale of them) and eight stay open.
  std::int64_t recorded = 0;
  for (const auto& t : trades_of(resting->order_id)) recorded += t.count;
  EXPECT_EQ(recorded, 10);
  EXPECT_EQ(position(ny), 8);
  EXPECT_EQ(open_count(ny), 8);
}

TEST_F(EngineRecovery, ASettlementWaitsForASaleTheStoreHasNotRecorded) {
  const std::string ny = "KXHIGHNY-26DEC17-B45.5";
  list_market(ny);
  ASSERT_EQ(buy("w", ny, Side::Yes, 4).outcome, Execution::Outcome::Filled);  // 1.99
  // Three sold at 0.45 behind the store; the market then closes and pays on the one left.
  ASSERT_TRUE(service->exchange->create({ny, exchange::BookSide::Ask, Contracts::whole(3), usd("0.45"),
                                         exchange::TimeInForce::ImmediateOrCancel,
                                         exchange::SelfTradePrevention::TakerAtCross, "by-hand", std::nullopt},
                                        paper::Clock::now()));
  service->exchange->advance(start + std::chrono::hours(2));
  service->exchange->advance(start + std::chrono::hours(2) + std::chrono::minutes(1));
  ASSERT_EQ(service->exchange->settlements().size(), 1u);
  bool won = service->exchange->market(ny)->result == "yes";

  // The store holds four where the exchange paid on one: nothing is settled yet.
  auto early = reconcile_settlements(*client, *pool, *hub);
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ(*early, 0u);
  EXPECT_EQ(open_count(ny), 4);

  ASSERT_TRUE(reconcile_fills(*client, *pool, *hub));
  auto settled = reconcile_settlements(*client, *pool, *hub);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 1u);
  EXPECT_EQ(open_count(ny), 0);
  auto rows = trades();
  ASSERT_EQ(rows.size(), 3u);
  // The one held to the end: a dollar or nothing against a quarter of 1.99.
  EXPECT_EQ(rows[0].count, 1);
  EXPECT_DOUBLE_EQ(*rows[0].pnl, won ? 0.50 : -0.50);
  EXPECT_DOUBLE_EQ(*rows[1].pnl, -0.2);  // the three sold, as the sale made them
  EXPECT_FALSE(rows[2].pnl);              // the sale itself
  double results = *rows[0].pnl + *rows[1].pnl;
  EXPECT_NEAR(results, static_cast<double>(service->exchange->balance().balance - 100'000) / 100, 0.02);
}

TEST_F(EngineRecovery, SettlementsAreReadFromWhereTheLastReadingLeftOff) {
  // The paper exchange behind a frame that keeps the query of each reading of the settlements.
  std::mutex asked_mutex;
  std::vector<std::string> asked;
  net::Router router = paper::routes(service);
  for (auto& route : router) {
    if (!route.path.ends_with("/portfolio/settlements")) continue;
    route.handler = [inner = route.handler, &asked, &asked_mutex](const net::Request& r) {
      {
        std::lock_guard lock(asked_mutex);
        asked.emplace_back(r.query);
      }
      return inner(r);
    };
  }
  auto server = paper::serve(std::move(router), {});
  ASSERT_TRUE(server) << server.error();
  auto options = client_options();
  options.base =
      *exchange::parse_base_address("http://127.0.0.1:" + std::to_string((*server)->port()) + "/trade-api/v2");
  exchange::ExchangeClient recorded(options);
  auto seconds = [](paper::Clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  };
  auto resume = [&] { return store::state_value(*pool->acquire(), settlements_seen_key); };

  // Two markets settle, two and five hours on; a third stays open and trades four hours on.
  const std::string a = "KXHIGHNY-26DEC17-B45.5", c = "KXHIGHCHI-26DEC17-B30.5", b = "KXHIGHMIA-26DEC17-B80.5";
  list_market(a);
  list(c, {level("0.40", 10), level("0.45", 5)}, {level("0.50", 20), level("0.52", 10)}, std::chrono::hours(4));
  list(b, {level("0.40", 10), level("0.45", 5)}, {level("0.50", 20), level("0.52", 10)}, std::chrono::hours(10));
  ASSERT_EQ(buy("a", a, Side::Yes, 2).outcome, Execution::Outcome::Filled);
  ASSERT_EQ(buy("c", c, Side::Yes, 2).outcome, Execution::Outcome::Filled);
  // The store holds one contract of the first market more than the exchange pays on: it waits.
  {
    auto writer = pool->writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(store::insert_trade(**writer, {std::nullopt, a, MarketCategory::Weather, Side::Yes, 1, 0.5, 0.5,
                                               TradeStatus::Executed, "stray"}));
  }
  const auto a_settles = start + std::chrono::hours(2) + std::chrono::minutes(1);
  const auto c_settles = start + std::chrono::hours(5) + std::chrono::minutes(1);
  service->exchange->advance(start + std::chrono::hours(2));
  service->exchange->advance(a_settles);
  service->exchange->advance(start + std::chrono::hours(5));
  service->exchange->advance(c_settles);
  ASSERT_EQ(service->exchange->settlements().size(), 2u);
  const auto b_trades = start + std::chrono::hours(4);
  ASSERT_TRUE(service->exchange->create({b, exchange::BookSide::Bid, Contracts::whole(1), usd("0.99"),
                                         exchange::TimeInForce::ImmediateOrCancel,
                                         exchange::SelfTradePrevention::TakerAtCross, "b-later", std::nullopt},
                                        b_trades));
  ASSERT_TRUE(reconcile_fills(recorded, *pool, *hub));
  ASSERT_EQ(store::state_value(*pool->acquire(), fills_seen_key), std::to_string(seconds(b_trades)));

  // Everything is read the first time; the next reading starts at the one that waits.
  auto first = reconcile_settlements(recorded, *pool, *hub);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(resume(), std::to_string(seconds(a_settles)));

  // Agreed now, it is settled on the next reading, which starts an hour before the mark. The mark
  // then stops at the fills recorded, short of the newest settlement.
  ASSERT_TRUE(store::execute(*pool, "DELETE FROM trades WHERE kalshi_order_id = ?", {"stray"}));
  auto second = reconcile_settlements(recorded, *pool, *hub);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 1u);
  EXPECT_EQ(resume(), std::to_string(seconds(b_trades)));
  EXPECT_EQ(open_count(a), 0);
  EXPECT_EQ(open_count(c), 0);

  // Read again from there: the same settlements, and nothing changes.
  std::string before = snapshot();
  auto third = reconcile_settlements(recorded, *pool, *hub);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, 0u);
  EXPECT_EQ(snapshot(), before);
  std::lock_guard lock(asked_mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"limit=1000",
                                             "limit=1000&min_ts=" + std::to_string(seconds(a_settles) - 3600),
                                             "limit=1000&min_ts=" + std::to_string(seconds(b_trades) - 3600)}));
}

TEST_F(EngineRecovery, AnOrderTheExchangeNettedAgainstAHoldingSellsIt) {
  const std::string ny = "KXHIGHNY-26DEC17-B45.5";
  list_market(ny);
  // Two executions the engine recorded itself: YES, then NO in the same market, which the
  // exchange nets (two pairs, each worth a dollar).
  auto yes = buy("y", ny, Side::Yes, 5);  // 5 × 0.48 and 0.09: 2.49
  ASSERT_EQ(yes.outcome, Execution::Outcome::Filled) << yes.reason;
  auto no = buy("n", ny, Side::No, 2);  // 2 × 0.55 and 0.04: 1.14
  ASSERT_EQ(no.outcome, Execution::Outcome::Filled) << no.reason;
  ASSERT_EQ(position(ny), 3);
  // The executor records it through the same ledger as the reconciliation: as the sale it is.
  EXPECT_EQ(open_count(ny), 3);

  auto done = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->orders, 0u);
  EXPECT_EQ(done->closed, 0u);  // nothing left to net
  auto rows = trades();
  ASSERT_EQ(rows.size(), 3u);
  // The YES trade keeps three open; two of it are settled against the NO order, which is the
  // sale of two YES at 1 − 0.55, with a row of its own.
  EXPECT_EQ(rows[0].status, "executed");
  EXPECT_EQ(rows[0].count, 3);
  EXPECT_EQ(rows[1].status, "settled");
  EXPECT_EQ(rows[1].side, "yes");
  EXPECT_EQ(rows[1].count, 2);
  EXPECT_DOUBLE_EQ(*rows[1].pnl, -0.14);  // 0.90 − 2/5 of 2.49 − 0.04 = −0.136
  EXPECT_EQ(rows[2].status, "settled");
  EXPECT_EQ(rows[2].side, "yes");
  EXPECT_EQ(rows[2].count, 2);
  EXPECT_DOUBLE_EQ(rows[2].price, 0.45);
  EXPECT_DOUBLE_EQ(rows[2].cost, 0.04);
  EXPECT_FALSE(rows[2].pnl);
  ASSERT_TRUE(no.trade);
  EXPECT_EQ(rows[2].kalshi_order_id, no.trade->kalshi_order_id);
  EXPECT_EQ(open_count(ny), position(ny));
}

}  // namespace
}  // namespace moonwake::engine::trading
