// Executing approved signals on the paper exchange: a fill recorded once, a moved market or a
// limit expiring the signal without an order, an order sent before a crash recorded instead of
// placed again, and two approvals at once held within the position limit together.
#include <thread>

#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "engine/trading/execution.hpp"
#include "engine/trading/sync.hpp"
#include "integration/paper_stand_in.hpp"
#include "store/portfolio.hpp"
#include "store/signals.hpp"
#include "store/trades.hpp"
#include "store/trading_config.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::trading {
namespace {

class EngineExecution : public ::testing::Test, protected test::PaperStandIn {
 protected:
  test::ScratchStore scratch{"moonwake-execution"};
  std::shared_ptr<store::Pool> pool = scratch.pool();
  std::shared_ptr<bus::EventHub> hub = bus::EventHub::create(256);
  std::unique_ptr<exchange::ExchangeClient> client;
  Risk risk{true};
  std::string ticker;
  // The YES ask read once in SetUp. Tests price their signals relative to it: the same price
  // should fill, a lower one looks like a market that has moved.
  Dollars ask;

  void SetUp() override {
    client = std::make_unique<exchange::ExchangeClient>(client_options());
    // Brings the account's state into the store before any signal is executed. A fatal failure
    // here also keeps the test body from running.
    ASSERT_TRUE(reconcile_account(*client, *pool, *hub));
    ticker = first_open_ticker();
    ask = *service->exchange->market(ticker)->yes_ask_dollars;
  }
  // Executors are locals of the test bodies, so they are already gone when the client they were
  // given is released here.
  void TearDown() override {
    client.reset();
    pool.reset();
  }

  // An approved YES signal on `ticker` believed 20 points above its price.
  void approved(const std::string& id, Dollars price, int contracts = 5) {
    // The writer is held only until this helper returns, so it is not still taken when the test's
    // executor runs.
    auto writer = pool->writer();
    ASSERT_TRUE(writer);
    // The row goes in already approved, with no row in moonwake_approvals, so the suggested count
    // applies. The one price fills both market_price and suggested_price.
    auto r = store::execute(**writer,
                            "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, "
                            "market_price, edge, confidence, suggested_contracts, suggested_price, status) VALUES "
                            "(?, ?, 'T', 'weather', 'yes', ?, ?, 0.2, 0.8, ?, ?, 'approved')",
                            {id, ticker, price.to_double() + 0.2, price.to_double(), std::int64_t{contracts},
                             price.to_double()});
    ASSERT_TRUE(r) << r.error().message;
  }
  // A failed read and a missing row both give "none", so a status check fails with a readable
  // value instead of dereferencing nothing.
  std::string status_of(const std::string& id) {
    auto row = store::signal_by_id(*pool->acquire(), id);
    return row && *row ? (*row)->status : "none";
  }
  // Counts what the exchange holds for the ticker, whoever sent it, so a duplicate order shows
  // even if the store never recorded it.
  std::size_t orders() { return service->exchange->orders(ticker).size(); }
};

TEST_F(EngineExecution, AnApprovedSignalFillsOnceAndItsTradeIsRecorded) {
  // Subscribed before the signal runs, so that both of its events are caught.
  auto receiver = hub->subscribe();
  approved("s-1", ask);
  Executor executor(*client, pool, hub, risk);
  auto done = executor.execute("s-1");
  ASSERT_EQ(done.outcome, Execution::Outcome::Filled) << done.reason;
  ASSERT_TRUE(done.trade);
  EXPECT_EQ(done.trade->count, 5);
  EXPECT_EQ(done.trade->status, TradeStatus::Executed);
  EXPECT_DOUBLE_EQ(done.trade->price, ask.to_double());
  auto order = service->exchange->orders(ticker).at(0);
  // The client order id is derived from the signal id alone, which lets a later executor recognise
  // the order as this signal's.
  EXPECT_EQ(order.client_order_id, exchange::signal_order_id("s-1"));
  // A trade's cost is what the contracts cost plus the taker fees, not just price times count.
  EXPECT_DOUBLE_EQ(done.trade->cost, (*order.taker_fill_cost_dollars + *order.taker_fees_dollars).to_double());
  EXPECT_EQ(status_of("s-1"), "executed");

  // Approving it again changes nothing: it is no longer approved.
  EXPECT_EQ(executor.execute("s-1").outcome, Execution::Outcome::NotApproved);
  EXPECT_EQ(orders(), 1u);
  std::vector<std::string> types;
  while (auto next = receiver.try_next()) {
    // The type name starts at offset 9 of the text. Both expected names have 13 letters, so 14
    // characters take the name and its closing quote; a longer name would be cut.
    if (auto* e = std::get_if<bus::PublishedPtr>(&*next)) types.push_back((*e)->text.substr(9, 14));
  }
  // Exact equality checks the order of the two events and also that the second execute announced
  // nothing.
  EXPECT_EQ(types, (std::vector<std::string>{"SignalUpdated\"", "TradeExecuted\""}));
}

TEST_F(EngineExecution, AMovedMarketOrAHoldingLimitExpiresTheSignalWithoutAnOrder) {
  Executor executor(*client, pool, hub, risk);
  // Priced five cents under the ask, so by the time it runs the market stands five cents above
  // what was approved.
  approved("moved", ask - Dollars::from_cents(5));
  auto moved = executor.execute("moved");
  EXPECT_EQ(moved.outcome, Execution::Outcome::Expired);
  EXPECT_NE(moved.reason.find("price moved"), std::string::npos) << moved.reason;
  EXPECT_EQ(status_of("moved"), "expired");

  TradingConfig config = store::default_config();
  config.max_daily_exposure = 0;
  // The executor already exists when this is saved, so the limit only bites because execute reads
  // the stored configuration on each run.
  ASSERT_TRUE(store::save_trading_config(*pool, config));
  approved("capped", ask);
  auto capped = executor.execute("capped");
  EXPECT_EQ(capped.outcome, Execution::Outcome::Expired);
  EXPECT_NE(capped.reason.find("exposure"), std::string::npos) << capped.reason;
  // Covers both signals: neither the moved price nor the exposure limit let an order through.
  EXPECT_EQ(orders(), 0u);
}

TEST_F(EngineExecution, AnOrderSentBeforeACrashIsRecordedNotPlacedAgain) {
  approved("s-crash", ask);
  // The engine sent this order and died before it recorded anything.
  auto sent = client->place_order({ticker, exchange::BookSide::Bid, Contracts::whole(5), ask + Dollars::from_cents(1),
                                   exchange::TimeInForce::ImmediateOrCancel,
                                   exchange::SelfTradePrevention::TakerAtCross, exchange::signal_order_id("s-crash"),
                                   std::nullopt});
  // The exchange now has the order while the store still shows the signal as approved with no
  // trade. Only the client order id links the two.
  ASSERT_TRUE(sent);
  Executor restarted(*client, pool, hub, risk);
  auto done = restarted.execute("s-crash");
  ASSERT_EQ(done.outcome, Execution::Outcome::Filled) << done.reason;
  EXPECT_EQ(done.trade->kalshi_order_id, sent->order_id);
  EXPECT_EQ(orders(), 1u);
}

// Each approval of six fits the limit of eight alone, but together they make twelve. If both
// checked the holding before either order counted, both would fill in full.
TEST_F(EngineExecution, TwoApprovalsAtOnceStayWithinThePositionLimitTogether) {
  TradingConfig config = store::default_config();
  config.max_position_size = 8;
  // Exposure and Kelly sizing are opened wide so that the position limit is what decides the
  // counts.
  config.max_daily_exposure = 1000;
  config.kelly_fraction = 1;
  ASSERT_TRUE(store::save_trading_config(*pool, config));
  approved("a", ask, 6);
  approved("b", ask, 6);
  Executor executor(*client, pool, hub, risk);
  // Each thread writes only its own result, and both are read only after the joins.
  Execution first, second;
  std::thread t1([&] { first = executor.execute("a"); });
  std::thread t2([&] { second = executor.execute("b"); });
  t1.join();
  t2.join();
  std::int64_t bought = 0;
  for (const auto& e : {first, second}) {
    if (e.trade) bought += e.trade->count;
  }
  // One of them fills six; the other finds six held and buys the two the limit leaves.
  EXPECT_EQ(bought, 8);
}

TEST_F(EngineExecution, FromApprovalToSettlementTheStoreSaysWhatTheExchangeSays) {
  auto receiver = hub->subscribe();
  approved("s-settle", ask);
  Executor executor(*client, pool, hub, risk);
  auto done = executor.execute("s-settle");
  ASSERT_EQ(done.outcome, Execution::Outcome::Filled) << done.reason;

  // Past every close, then past the settlement delay.
  auto later = paper::Clock::now() + std::chrono::hours(7);
  service->exchange->advance(later);
  service->exchange->advance(later + std::chrono::minutes(1));
  auto settled = reconcile_settlements(*client, *pool, *hub);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 1u);
  // Refreshes the stored balance after the payout, for the comparison with the exchange below.
  ASSERT_TRUE(reconcile_account(*client, *pool, *hub));

  // The result is not fixed in advance, so the expectations follow whichever side won.
  bool won = service->exchange->market(ticker)->result == "yes";
  auto conn = pool->acquire();
  auto trade = store::trade_for_order(*conn, *done.trade->kalshi_order_id, done.trade->ticker);
  ASSERT_TRUE(trade && *trade);
  EXPECT_EQ((*trade)->status, TradeStatus::Settled);
  // Five winning contracts pay 1.00 each and losing ones nothing, less the cost with fees, rounded
  // to the cent. At a cost of 2.59 that is 2.41 won or -2.59 lost.
  EXPECT_DOUBLE_EQ(*(*trade)->pnl, std::round(((won ? 5.0 : 0.0) - done.trade->cost) * 100) / 100);
  auto portfolio = store::build_portfolio(*conn);
  EXPECT_DOUBLE_EQ(portfolio.balance, Dollars::from_cents(service->exchange->balance().balance).to_double());
  EXPECT_TRUE(portfolio.open_positions.empty());
  auto day = store::daily_stats(*conn, 1);
  ASSERT_TRUE(day && day->size() == 1);
  EXPECT_EQ(day->front().wins + day->front().losses, 1);

  // A second reconciliation settles nothing again.
  EXPECT_EQ(*reconcile_settlements(*client, *pool, *hub), 0u);
  std::vector<std::string> types;
  while (auto next = receiver.try_next()) {
    if (auto* e = std::get_if<bus::PublishedPtr>(&*next)) {
      auto text = (*e)->text;
      types.push_back(text.substr(9, text.find('"', 9) - 9));
    }
  }
  // The receiver is drained after both reconciliations, so a count of one also shows that the
  // second announced nothing.
  EXPECT_EQ(std::count(types.begin(), types.end(), "TradeSettled"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "DailyPnlUpdated"), 1);
}

}  // namespace
}  // namespace moonwake::engine::trading

namespace moonwake::engine::trading {
namespace {

TEST_F(EngineExecution, AnApprovalForFewerContractsBuysNoMore) {
  struct Case {
    const char* id;
    std::optional<std::int32_t> approved;  // the count the user's approval recorded
    std::int64_t bought;
  };
  // With a recorded approval of 1 the suggested 5 is cut to 1; with no approval row the suggested
  // 5 stands.
  const Case cases[] = {{"fewer", 1, 1}, {"as suggested", std::nullopt, 5}};
  Executor executor(*client, pool, hub, risk);
  for (const auto& c : cases) {
    approved(c.id, ask, 5);
    if (c.approved) {
      // Scoped to this block, so the writer is released before execute is called.
      auto writer = pool->writer();
      ASSERT_TRUE(writer);
      ASSERT_TRUE(store::execute(**writer,
                                 "INSERT INTO moonwake_approvals (signal_id, contracts, approved_at) VALUES (?, ?, "
                                 "datetime('now'))",
                                 {c.id, std::int64_t{*c.approved}}));
    }
    auto done = executor.execute(c.id);
    ASSERT_EQ(done.outcome, Execution::Outcome::Filled) << c.id << ": " << done.reason;
    EXPECT_EQ(done.trade->count, c.bought) << c.id;
  }
}

TEST_F(EngineExecution, TheTradingStateIsCheckedBeforeEveryOrder) {
  approved("held", ask);
  Risk paused(true);
  // Marked stale before the executor runs, on a Risk of this test's own, so the fixture's stays
  // untouched.
  paused.market_data_stale("Weather markets were last read an hour ago");
  Executor executor(*client, pool, hub, paused);
  auto done = executor.execute("held");
  EXPECT_EQ(done.outcome, Execution::Outcome::Held);
  EXPECT_NE(done.reason.find("stale"), std::string::npos) << done.reason;
  EXPECT_EQ(orders(), 0u);
  // Held, unlike Expired, leaves the signal approved, so it can still be executed later.
  EXPECT_EQ(status_of("held"), "approved");
}

}  // namespace
}  // namespace moonwake::engine::trading
