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

class Account : public ::testing::Test {
 protected:
  test::ScratchStore scratch{"moonwake-account"};
  Connection* conn = &scratch.conn();
};

TEST_F(Account, TheBalanceAndPositionsReadBackAsTheServiceReadsThem) {
  ASSERT_TRUE(write_balance(*conn, *parse_dollars("1234.5600")));
  ASSERT_TRUE(write_positions(*conn, {{"KXA", Contracts::whole(7), *parse_dollars("3.3650"), *parse_dollars("5.10")},
                                      {"KXB", Contracts{-250}, *parse_dollars("1.20"), *parse_dollars("1.20")}}));
  EXPECT_EQ(state_value(*conn, "balance"), "1234.56");
  EXPECT_EQ(state_value(*conn, "positions"),
            R"([{"ticker":"KXA","position":7.00,"market_exposure":337,"total_traded":510},)"
            R"({"ticker":"KXB","position":-2.50,"market_exposure":-120,"total_traded":120}])");
  auto portfolio = build_portfolio(*conn);
  EXPECT_DOUBLE_EQ(portfolio.balance, 1234.56);
  ASSERT_EQ(portfolio.open_positions.size(), 2u);
  EXPECT_EQ(portfolio.open_positions[1].side, Side::No);
}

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

}  // namespace
}  // namespace moonwake::store
