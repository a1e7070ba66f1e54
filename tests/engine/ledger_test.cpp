// The one road into the trades table: an order is known by its id with its market and signal,
// and a result is worked out one way, to the cent, a win when it is above zero.
#include "engine/trading/ledger.hpp"

#include <gtest/gtest.h>

#include "store/portfolio.hpp"
#include "store/query.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::trading {
namespace {

Dollars usd(std::string_view t) { return *parse_dollars(t); }

store::FilledOrder filled(std::string order_id, std::string ticker, std::optional<std::string> signal,
                          std::int64_t count, std::string_view cost, std::string_view fees) {
  return {std::move(order_id), std::move(signal), std::move(ticker), MarketCategory::Weather, Side::Yes,
          Contracts::whole(count), usd(cost), usd(fees)};
}

std::int64_t trades_of(store::Connection& conn, std::string_view ticker) {
  return store::query_one<std::int64_t>(conn, "SELECT COUNT(*) FROM trades WHERE ticker = ?", {ticker},
                                        [](const store::Row& r) { return r.int64(0); })
      ->value_or(-1);
}

TEST(Ledger, AnOrderIsRecordedOnceAndATradeOfAnotherMarketUnderItsIdIsNeverTakenForIt) {
  test::ScratchStore scratch("moonwake-ledger");
  auto& conn = scratch.conn();
  // A trade an earlier paper account recorded under the id the exchange now gives another order.
  auto old = ledger::record_order(conn, filled("po-1", "KXOLD-1", "signal-old", 3, "1.50", "0.05"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->before);
  EXPECT_FALSE(old->mismatch);

  auto fresh = ledger::record_order(conn, filled("po-1", "KXNEW-1", "signal-new", 4, "2.00", "0.07"));
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->before);
  ASSERT_TRUE(fresh->mismatch);
  EXPECT_EQ(fresh->mismatch->trade_ticker, "KXOLD-1");
  EXPECT_NE(fresh->mismatch->text().find("another market"), std::string::npos);
  ASSERT_TRUE(fresh->recorded.opened);
  EXPECT_EQ(fresh->recorded.opened->ticker, "KXNEW-1");
  EXPECT_EQ(trades_of(conn, "KXOLD-1"), 1);
  EXPECT_EQ(trades_of(conn, "KXNEW-1"), 1);

  // Seen again (a retry, the reconciliation): nothing more is recorded.
  auto again = ledger::record_order(conn, filled("po-1", "KXNEW-1", "signal-new", 4, "2.00", "0.07"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->before);
  EXPECT_EQ(trades_of(conn, "KXNEW-1"), 1);

  // The same order id in the same market for another signal is a mismatch too.
  ASSERT_TRUE(ledger::record_order(conn, filled("po-2", "KXNEW-2", "signal-a", 1, "0.50", "0.02")));
  auto other_signal = ledger::record_order(conn, filled("po-2", "KXNEW-2", "signal-b", 1, "0.50", "0.02"));
  ASSERT_TRUE(other_signal);
  ASSERT_TRUE(other_signal->mismatch);
  EXPECT_NE(other_signal->mismatch->text().find("another signal"), std::string::npos);
}

TEST(Ledger, SettlementPaysAWinnerToTheCentAndAWinIsAResultAboveZero) {
  test::ScratchStore scratch("moonwake-ledger");
  auto& conn = scratch.conn();
  // A 99¢ YES that wins: a dollar less 99¢ and a 1¢ fee is nothing, which is not a win.
  ASSERT_TRUE(ledger::record_order(conn, filled("o-1", "KXWIN-1", std::nullopt, 1, "0.99", "0.01")));
  // Ten at 33.3¢ with a 16¢ fee that win: $10 − $3.33 − $0.16 = $6.51.
  ASSERT_TRUE(ledger::record_order(conn, filled("o-2", "KXWIN-2", std::nullopt, 10, "3.33", "0.16")));
  exchange::Settlement s;
  s.market_result = "yes";
  s.ticker = "KXWIN-1";
  s.yes_count_fp = Contracts::whole(1);
  auto first = ledger::settle_market(conn, s);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->settled.size(), 1u);
  EXPECT_EQ(first->settled[0].pnl, 0.0);
  ASSERT_TRUE(first->today);
  EXPECT_EQ(first->today->wins, 0);
  EXPECT_EQ(first->today->losses, 1);

  s.ticker = "KXWIN-2";
  s.yes_count_fp = Contracts::whole(10);
  auto second = ledger::settle_market(conn, s);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->settled.size(), 1u);
  EXPECT_EQ(second->settled[0].pnl, 6.51);
  EXPECT_EQ(second->today->wins, 1);
  EXPECT_EQ(second->today->pnl, 6.51);

  // Settled once: the same settlement again changes nothing.
  auto again = ledger::settle_market(conn, s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->settled.empty());
}

TEST(Ledger, ASettlementTheOpenTradesDoNotHoldWaits) {
  test::ScratchStore scratch("moonwake-ledger");
  auto& conn = scratch.conn();
  ASSERT_TRUE(ledger::record_order(conn, filled("o-1", "KXWAIT-1", std::nullopt, 2, "1.00", "0.03")));
  exchange::Settlement s;
  s.market_result = "no";
  s.ticker = "KXWAIT-1";
  s.yes_count_fp = Contracts::whole(5);  // an order of it is not recorded yet
  auto done = ledger::settle_market(conn, s);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->waiting);
  EXPECT_TRUE(done->settled.empty());
}

}  // namespace
}  // namespace moonwake::engine::trading
