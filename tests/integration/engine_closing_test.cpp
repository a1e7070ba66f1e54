// Closing positions on the paper exchange: every held side sold into the book, or only the
// markets asked for; a thin book selling part and a retried command selling nothing more; the
// trades closed oldest first with their results, and what is announced.
#include <gtest/gtest.h>

#include "engine/trading/closing.hpp"
#include "integration/trading_account.hpp"
#include "store/portfolio.hpp"

namespace moonwake::engine::trading {
namespace {

using test::level;
using test::usd;
using Outcome = PositionClose::Outcome;

const std::string ny = "KXHIGHNY-26DEC17-B45.5";
const std::string chi = "KXHIGHCHI-26DEC17-B30.5";

class EngineClosing : public ::testing::Test, protected test::TradingAccount {
 protected:
  void SetUp() override {
    // New York: YES asks 0.48 ×10 then 0.50; YES bids 0.45 ×5 then 0.40 ×10.
    list(ny, {level("0.40", 10), level("0.45", 5)}, {level("0.50", 20), level("0.52", 10)});
    // Chicago: NO asks 0.65 ×4; NO bids 0.62 ×8 then 0.60 ×10.
    list(chi, {level("0.30", 10), level("0.35", 4)}, {level("0.60", 10), level("0.62", 8)});
  }

  void bought(const std::string& id, const std::string& ticker, Side side, std::int64_t contracts) {
    auto done = buy(id, ticker, side, contracts);
    ASSERT_EQ(done.outcome, Execution::Outcome::Filled) << done.reason;
    ASSERT_EQ(done.trade->count, contracts);
  }

  Expected<std::vector<PositionClose>, std::string> close(std::string_view command,
                                                          std::optional<std::vector<std::string>> only = std::nullopt) {
    return close_positions(*client, *pool, *hub, command, only, usd("0.05"));
  }

  std::size_t orders_in(const std::string& ticker) { return service->exchange->orders(ticker).size(); }
};

TEST_F(EngineClosing, ClosingEverythingSellsEachHeldSideAndSettlesItsTradesOldestFirst) {
  bought("s1", ny, Side::Yes, 4);   // 4 × 0.48 and a 0.07 fee: 1.99
  bought("s2", ny, Side::Yes, 3);   // 3 × 0.48 and 0.06: 1.50
  bought("s3", chi, Side::No, 2);   // 2 × 0.65 and 0.04: 1.34
  auto receiver = hub->subscribe();

  auto closed = close("close-all");
  ASSERT_TRUE(closed) << closed.error();
  // Positions come in ticker order. New York's YES sells at 0.45 less the 0.05 slippage: five at
  // 0.45 and two at 0.40 (3.05, fees 0.09 + 0.04). Chicago's NO sells at 0.62 (fee 0.04).
  ASSERT_EQ(closed->size(), 2u);
  const auto& c = (*closed)[0];
  const auto& n = (*closed)[1];
  EXPECT_EQ(c.ticker, chi);
  EXPECT_EQ(c.outcome, Outcome::Sold) << c.detail;
  EXPECT_EQ(c.side, Side::No);
  EXPECT_EQ(c.limit, usd("0.57"));
  EXPECT_EQ(c.sell_price, usd("0.62"));
  EXPECT_EQ(n.ticker, ny);
  EXPECT_EQ(n.outcome, Outcome::Sold) << n.detail;
  EXPECT_EQ(n.sold, Contracts::whole(7));
  EXPECT_EQ(n.limit, usd("0.40"));
  EXPECT_EQ(n.sell_price, usd("0.435714"));
  EXPECT_EQ(n.trades_closed, 2u);
  auto order = service->exchange->order(n.order_id);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->client_order_id, exchange::close_order_id("close-all", ny));
  EXPECT_EQ(order->book_side, "ask");
  EXPECT_EQ(service->exchange->positions().size(), 0u);

  // Each trade takes its share of the proceeds and fees: 4/7 and 3/7 of 3.05 − 0.13 in New York.
  struct Row {
    std::string ticker, side;
    std::int64_t count;
    std::optional<double> pnl;
    double cost;
  };
  std::vector<Row> rows;
  for (const auto& t : trades()) {
    EXPECT_EQ(t.status, "settled") << t.id;
    rows.push_back({t.ticker, t.side, t.count, t.pnl, t.cost});
  }
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_DOUBLE_EQ(*rows[0].pnl, -0.32);
  EXPECT_DOUBLE_EQ(*rows[1].pnl, -0.25);
  EXPECT_DOUBLE_EQ(*rows[2].pnl, -0.14);
  // The sales' own rows: the side sold, its count, the fees as their cost, no result of their own.
  EXPECT_EQ(rows[3].ticker, chi);
  EXPECT_EQ(rows[3].side, "no");
  EXPECT_EQ(rows[3].count, 2);
  EXPECT_DOUBLE_EQ(rows[3].cost, 0.04);
  EXPECT_FALSE(rows[3].pnl);
  EXPECT_EQ(rows[4].ticker, ny);
  EXPECT_EQ(rows[4].count, 7);
  EXPECT_DOUBLE_EQ(rows[4].cost, 0.13);
  EXPECT_FALSE(rows[4].pnl);

  // The results are what the account lost: 1000 − 0.71.
  EXPECT_EQ(service->exchange->balance().balance, 99'929);
  auto conn = pool->acquire();
  EXPECT_DOUBLE_EQ(store::read_balance(*conn), 999.29);
  auto day = store::daily_stats(*conn, 1);
  ASSERT_TRUE(day && day->size() == 1);
  EXPECT_EQ(day->front().losses, 3);
  EXPECT_NEAR(day->front().pnl, -0.71, 1e-9);

  auto published = drain(receiver);
  auto settled = events_of<events::TradeSettled>(published);
  ASSERT_EQ(settled.size(), 3u);
  auto positions_closed = events_of<events::PositionClosed>(published);
  ASSERT_EQ(positions_closed.size(), 2u);
  EXPECT_EQ(positions_closed[0].ticker, chi);
  EXPECT_EQ(positions_closed[0].contracts, 2);
  EXPECT_DOUBLE_EQ(positions_closed[0].sell_price, 0.62);
  EXPECT_EQ(positions_closed[1].ticker, ny);
  EXPECT_EQ(positions_closed[1].contracts, 7);
  EXPECT_DOUBLE_EQ(positions_closed[1].sell_price, 0.435714);
  auto daily = events_of<events::DailyPnlUpdated>(published);
  ASSERT_EQ(daily.size(), 1u);
  EXPECT_NEAR(daily[0].pnl, -0.71, 1e-9);
  EXPECT_EQ(daily[0].losses, 3);
  auto balance = events_of<events::BalanceUpdated>(published);
  ASSERT_EQ(balance.size(), 1u);
  EXPECT_DOUBLE_EQ(balance[0].balance, 999.29);

  // Nothing is held any more: the same command, or another, places nothing.
  for (auto command : {"close-all", "close-all-again"}) {
    auto again = close(command);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty()) << command;
  }
  EXPECT_EQ(orders_in(ny) + orders_in(chi), 5u);
  EXPECT_TRUE(events_of<events::PositionClosed>(drain(receiver)).empty());
}

TEST_F(EngineClosing, OnlyTheMarketsAskedForAreClosed) {
  bought("s1", ny, Side::Yes, 4);
  bought("s3", chi, Side::No, 2);

  auto closed = close("close-chicago", std::vector<std::string>{chi, "KXHIGHMIA-26DEC17-B80.5"});
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_EQ(closed->size(), 2u);
  EXPECT_EQ((*closed)[0].ticker, chi);
  EXPECT_EQ((*closed)[0].outcome, Outcome::Sold);
  EXPECT_EQ((*closed)[1].ticker, "KXHIGHMIA-26DEC17-B80.5");
  EXPECT_EQ((*closed)[1].outcome, Outcome::NothingHeld);

  EXPECT_EQ(position(chi), 0);
  EXPECT_EQ(open_count(chi), 0);
  EXPECT_EQ(position(ny), 4);
  EXPECT_EQ(open_count(ny), 4);
  EXPECT_EQ(orders_in(ny), 1u);
}

TEST_F(EngineClosing, AThinBookSellsPartAndARetriedCommandSellsNothingMore) {
  const std::string mia = "KXHIGHMIA-26DEC17-B80.5";
  // YES bids 0.45 ×3 then 0.30 ×2; YES asks 0.50.
  list(mia, {level("0.30", 2), level("0.45", 3)}, {level("0.50", 20)});
  bought("s1", mia, Side::Yes, 5);  // 5 × 0.50 and 0.09: 2.59
  auto receiver = hub->subscribe();

  // Down to 0.40 only the three at 0.45 are bid (1.35, fee 0.06).
  auto first = close("thin");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].outcome, Outcome::PartlySold);
  EXPECT_EQ((*first)[0].sold, Contracts::whole(3));
  EXPECT_EQ(position(mia), 2);
  EXPECT_EQ(open_count(mia), 2);
  // The trade is split: two contracts stay open with the rest of its cost; three are settled.
  auto rows = trades();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, "executed");
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_DOUBLE_EQ(rows[0].cost, 1.036);
  EXPECT_EQ(rows[1].status, "settled");
  EXPECT_EQ(rows[1].count, 3);
  EXPECT_DOUBLE_EQ(rows[1].cost, 1.554);
  EXPECT_DOUBLE_EQ(*rows[1].pnl, -0.26);
  EXPECT_EQ(rows[1].kalshi_order_id, rows[0].kalshi_order_id);
  EXPECT_EQ(rows[1].signal_id, "s1");
  EXPECT_EQ(rows[2].kalshi_order_id, (*first)[0].order_id);

  // The same command again finds its order instead of selling: the book now bids 0.30.
  auto retried = close("thin");
  ASSERT_TRUE(retried) << retried.error();
  ASSERT_EQ(retried->size(), 1u);
  EXPECT_EQ((*retried)[0].outcome, Outcome::SoldBefore);
  EXPECT_EQ((*retried)[0].order_id, (*first)[0].order_id);
  EXPECT_EQ(position(mia), 2);
  EXPECT_EQ(orders_in(mia), 2u);
  EXPECT_EQ(trades().size(), 3u);

  // A new command sells the rest at 0.30 (0.60, fee 0.03).
  auto rest = close("thin-2");
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ((*rest)[0].outcome, Outcome::Sold);
  EXPECT_EQ(position(mia), 0);
  rows = trades();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, "settled");
  EXPECT_DOUBLE_EQ(*rows[0].pnl, -0.47);
  auto positions_closed = events_of<events::PositionClosed>(drain(receiver));
  ASSERT_EQ(positions_closed.size(), 2u);
  EXPECT_EQ(positions_closed[0].contracts, 3);
  EXPECT_EQ(positions_closed[1].contracts, 2);
  EXPECT_DOUBLE_EQ(positions_closed[1].sell_price, 0.30);
}

TEST_F(EngineClosing, AHeldSideNobodyBidsForIsLeftWithoutAnOrder) {
  const std::string den = "KXHIGHDEN-26DEC17-B60.5";
  list(den, {}, {level("0.50", 20)});
  bought("s1", den, Side::Yes, 2);
  auto closed = close("no-bids");
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ((*closed)[0].outcome, Outcome::NoBids);
  EXPECT_EQ(orders_in(den), 1u);
  EXPECT_EQ(open_count(den), 2);
}

}  // namespace
}  // namespace moonwake::engine::trading
