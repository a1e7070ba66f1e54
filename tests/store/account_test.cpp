// What the engine writes of the exchange's account and markets, read back as the service reads it.
#include "store/account.hpp"

#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "store/engine_state.hpp"
#include "store/markets.hpp"
#include "store/portfolio.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::store {
namespace {

// Members are initialised in the order declared, so the scratch store has to stay above the
// pointer taken from it.
class Account : public ::testing::Test {
 protected:
  test::ScratchStore scratch{"moonwake-account"};
  Connection* conn = &scratch.conn();
};

TEST_F(Account, TheBalanceAndPositionsReadBackAsTheServiceReadsThem) {
  ASSERT_TRUE(write_balance(*conn, *parse_dollars("1234.5600")));
  // The second position is -250 hundredths, or -2.50 contracts. Its exposure goes in as a positive
  // amount and is stored as -120 cents, taking the sign of the count. $3.3650 is 336.5 cents and
  // is stored as 337.
  ASSERT_TRUE(write_positions(*conn, {{"KXA", Contracts::whole(7), *parse_dollars("3.3650"), *parse_dollars("5.10")},
                                      {"KXB", Contracts{-250}, *parse_dollars("1.20"), *parse_dollars("1.20")}}));
  EXPECT_EQ(state_value(*conn, "balance"), "1234.56");
  EXPECT_EQ(state_value(*conn, "positions"),
            R"([{"ticker":"KXA","position":7.00,"market_exposure":337,"total_traded":510},)"
            R"({"ticker":"KXB","position":-2.50,"market_exposure":-120,"total_traded":120}])");
  auto portfolio = build_portfolio(*conn);
  EXPECT_DOUBLE_EQ(portfolio.balance, 1234.56);
  ASSERT_EQ(portfolio.open_positions.size(), 2u);
  // A negative count reads back as the No side.
  EXPECT_EQ(portfolio.open_positions[1].side, Side::No);
}

// The second write has the same ticker, so it must change the price and result in place; a total
// of 2 would mean that it added a row.
TEST_F(Account, MarketsAreInsertedThenKeptUpToDate) {
  MarketRecord m{"KXHIGHNY-26DEC17-B45.5", "High in NYC", "KXHIGHNY", MarketCategory::Weather, 0.42, 0.58, 100,
                 40, "2026-12-18T04:59:00Z", std::nullopt};
  ASSERT_TRUE(upsert_markets(*conn, {m}));
  m.yes_price = 0.47;
  m.result = "yes";
  ASSERT_TRUE(upsert_markets(*conn, {m}));
  auto page = market_page(*conn, MarketCategory::Weather, std::nullopt, std::nullopt);
  ASSERT_EQ(page.total, 1);
  EXPECT_DOUBLE_EQ(page.rows[0].yes_price, 0.47);
  EXPECT_EQ(page.rows[0].result, MarketResult::Yes);
}

// Seven contracts bought at 45¢ show an average of 45¢, not $3.15, and count once in the value.
TEST_F(Account, CountedPositionsAreReadPerContract) {
  ASSERT_TRUE(write_balance(*conn, *parse_dollars("100")));
  // Only KXA gets a market row. KXGONE stays unknown, which exercises the fallback for its price.
  ASSERT_TRUE(upsert_markets(*conn, {{"KXA", "Rain in Austin", "KXRAIN", MarketCategory::Weather, 0.60, 0.41,
                                      std::nullopt, std::nullopt, "2026-12-18T00:00:00Z", std::nullopt}}));
  ASSERT_TRUE(write_positions(*conn, {{"KXA", Contracts::whole(7), *parse_dollars("3.15"), *parse_dollars("3.15")},
                                      {"KXGONE", Contracts::whole(-4), *parse_dollars("1.20"), *parse_dollars("1.20")}}));
  auto portfolio = build_portfolio(*conn);
  ASSERT_EQ(portfolio.open_positions.size(), 2u);
  const Position& yes = portfolio.open_positions[0];
  EXPECT_EQ(yes.title, "Rain in Austin");
  EXPECT_EQ(yes.category, MarketCategory::Weather);
  EXPECT_EQ(yes.side, Side::Yes);
  EXPECT_EQ(yes.count, 7);
  // 3.15 over 7 contracts is 0.45. At 0.60 they are worth 4.20, which leaves the gain of 1.05
  // checked below.
  EXPECT_DOUBLE_EQ(yes.avg_price, 0.45);
  EXPECT_DOUBLE_EQ(yes.current_price, 0.60);
  EXPECT_DOUBLE_EQ(yes.unrealized_pnl, 1.05);
  // A market the store does not know is valued at what it cost.
  const Position& no = portfolio.open_positions[1];
  EXPECT_EQ(no.side, Side::No);
  // The count loses its sign because the side already says No; 1.20 over 4 contracts is 0.30.
  EXPECT_EQ(no.count, 4);
  EXPECT_DOUBLE_EQ(no.avg_price, 0.30);
  EXPECT_DOUBLE_EQ(no.current_price, 0.30);
  EXPECT_DOUBLE_EQ(no.unrealized_pnl, 0.0);
  // Cash plus both holdings: 100 + 4.20 + 1.20 = 105.40.
  EXPECT_DOUBLE_EQ(portfolio.portfolio_value, 100 + 7 * 0.60 + 4 * 0.30);
}

}  // namespace
}  // namespace moonwake::store
