// The engine's view of the exchange: markets synced by category, and the account reconciled so
// that the store says what the exchange says, with each change announced.
#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "engine/trading/sync.hpp"
#include "integration/paper_stand_in.hpp"
#include "store/engine_state.hpp"
#include "store/markets.hpp"
#include "store/portfolio.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::trading {
namespace {

// Reads a paper exchange through a real client, writes what it finds to a scratch store, then
// compares the store and the event hub with the exchange's own state. The inherited `service`
// gives the tests a direct view of that exchange, so expected prices are looked up there and not
// fixed in the code. `sync_markets` fills the market pages, while `reconcile_account` writes
// balance and positions and announces through the hub. A receiver must subscribe before the first
// reconciliation, and draining it after each pass keeps one pass's events apart from the next.
class EngineSync : public ::testing::Test, protected test::PaperStandIn {
 protected:
  // Declared before `pool`, which is initialised from it; members are built in this order and
  // destroyed in reverse.
  test::ScratchStore scratch{"moonwake-sync"};
  std::shared_ptr<store::Pool> pool = scratch.pool();
  std::shared_ptr<bus::EventHub> hub = bus::EventHub::create(256);

  // Drains what is queued without waiting and keeps each text up to its first comma, which is why
  // the expected strings end as `{"type":"BalanceUpdated"` with no closing brace. Items that are
  // not published events are skipped.
  std::vector<std::string> published(bus::Receiver& r) {
    std::vector<std::string> types;
    while (auto next = r.try_next()) {
      if (auto* e = std::get_if<bus::PublishedPtr>(&*next)) types.push_back((*e)->text.substr(0, (*e)->text.find(',')));
    }
    return types;
  }
};

TEST_F(EngineSync, EachCategorysOpenMarketsAreStoredWithTheirPrices) {
  exchange::ExchangeClient client(client_options());
  for (const auto& category : default_series()) {
    auto stored = sync_markets(client, *pool, category);
    ASSERT_TRUE(stored) << stored.error();
  }
  auto conn = pool->acquire();
  struct Case {
    MarketCategory category;
    std::int64_t markets;
  };
  // The counts add up to the 62 open markets of the paper exchange: 48 + 2 + 3 × 4.
  for (auto c : {Case{MarketCategory::Weather, 48}, Case{MarketCategory::Political, 2}, Case{MarketCategory::Nhl, 4},
                 Case{MarketCategory::Nba, 4}, Case{MarketCategory::Mlb, 4}}) {
    EXPECT_EQ(store::market_page(*conn, c.category, 200, 0).total, c.markets) << json::word(c.category);
    EXPECT_TRUE(store::state_value(*conn, std::string(json::word(c.category)) + "_last_run")) << json::word(c.category);
  }
  // Prices are the asks of each side, as fractions of a dollar.
  auto ticker = first_open_ticker();
  auto listed = service->exchange->market(ticker);
  auto page = store::market_page(*conn, std::nullopt, 200, 0);
  auto it = std::find_if(page.rows.begin(), page.rows.end(), [&](const Market& m) { return m.ticker == ticker; });
  ASSERT_NE(it, page.rows.end());
  EXPECT_DOUBLE_EQ(it->yes_price, listed->yes_ask_dollars->to_double());
  EXPECT_DOUBLE_EQ(it->no_price, listed->no_ask_dollars->to_double());
}

TEST_F(EngineSync, TheAccountIsReconciledAndEachChangeAnnounced) {
  exchange::ExchangeClient client(client_options());
  auto receiver = hub->subscribe();
  ASSERT_TRUE(reconcile_account(client, *pool, *hub));
  EXPECT_EQ(store::state_value(*pool->acquire(), "balance"), "1000.00");
  EXPECT_EQ(published(receiver), std::vector<std::string>{R"({"type":"BalanceUpdated")"});

  auto ticker = first_open_ticker();
  auto ask = *service->exchange->market(ticker)->yes_ask_dollars;
  // A bid at the current ask that must fill at once or be cancelled, so it becomes a position and
  // leaves no resting order.
  auto placed = client.place_order({ticker, exchange::BookSide::Bid, Contracts::whole(3), ask,
                                    exchange::TimeInForce::ImmediateOrCancel,
                                    exchange::SelfTradePrevention::TakerAtCross, "sync-1", std::nullopt});
  ASSERT_TRUE(placed) << placed.error().text();
  ASSERT_TRUE(reconcile_account(client, *pool, *hub));
  auto portfolio = store::build_portfolio(*pool->acquire());
  // At an ask of 0.56, three contracts cost 1.68, so the balance would be 998.32 less the taker
  // fee.
  Dollars spent = cost_of(Contracts::whole(3), ask) + *placed->taker_fees_dollars;
  EXPECT_DOUBLE_EQ(portfolio.balance, (Dollars::from_cents(100'000) - spent).to_double());
  ASSERT_EQ(portfolio.open_positions.size(), 1u);
  EXPECT_EQ(portfolio.open_positions[0].ticker, ticker);
  EXPECT_EQ(published(receiver),
            (std::vector<std::string>{R"({"type":"BalanceUpdated")", R"({"type":"PositionUpdated")"}));

  // Nothing changed: the balance is announced again, the unchanged position is not.
  ASSERT_TRUE(reconcile_account(client, *pool, *hub));
  EXPECT_EQ(published(receiver), std::vector<std::string>{R"({"type":"BalanceUpdated")"});
}

}  // namespace
}  // namespace moonwake::engine::trading
