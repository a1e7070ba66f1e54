// Sizing a candidate: each limit alone holds the order back, and the Kelly stake sets the rest.
#include "engine/trading/sizing.hpp"

#include <gtest/gtest.h>

namespace moonwake::engine::trading {
namespace {

Dollars usd(std::string_view t) { return *parse_dollars(t); }

TradingConfig roomy() {
  TradingConfig c;
  c.min_edge = 0.05;
  c.max_position_size = 1000;
  c.max_daily_exposure = 10'000;
  c.kelly_fraction = 0.5;
  c.enable_yes_trading = true;
  c.min_balance_to_trade = 10;
  return c;
}

// A YES at 0.40 believed at 0.60: Kelly (0.6 − 0.4) / 0.6 = 1/3 of $300 is $100, half of it
// $50, which buys 125 contracts.
SizingInput candidate() { return {Side::Yes, 0.60, usd("0.40"), usd("300"), Contracts{}, Dollars{}}; }

TEST(Sizing, TheKellyFractionOfTheBalanceInWholeContracts) {
  auto s = size_order(candidate(), roomy());
  EXPECT_EQ(s.contracts, 125);
  EXPECT_NEAR(s.edge, 0.20, 1e-12);
  auto quarter = roomy();
  quarter.kelly_fraction = 0.12;
  EXPECT_EQ(size_order(candidate(), quarter).contracts, 30);  // $12 buys 30
}

TEST(Sizing, EachLimitAloneHoldsTheOrderBack) {
  struct Case {
    const char* name;
    void (*configure)(TradingConfig&, SizingInput&);
    std::int64_t contracts;
    std::string_view refusal;  // a word the reason holds
  };
  const Case cases[] = {
      {"edge below the minimum", [](TradingConfig& c, SizingInput&) { c.min_edge = 0.25; }, 0, "edge"},
      {"YES switched off", [](TradingConfig& c, SizingInput&) { c.enable_yes_trading = false; }, 0, "YES"},
      {"NO still trades with YES off",
       [](TradingConfig& c, SizingInput& in) {
         c.enable_yes_trading = false;
         in.side = Side::No;
       },
       125, ""},
      {"balance below the minimum", [](TradingConfig& c, SizingInput&) { c.min_balance_to_trade = 500; }, 0,
       "balance"},
      {"position limit caps", [](TradingConfig& c, SizingInput&) { c.max_position_size = 20; }, 20, ""},
      {"what is held counts toward it",
       [](TradingConfig& c, SizingInput& in) {
         c.max_position_size = 20;
         in.held = Contracts::whole(15);
       },
       5, ""},
      {"position limit reached",
       [](TradingConfig& c, SizingInput& in) {
         c.max_position_size = 20;
         in.held = Contracts::whole(20);
       },
       0, "position"},
      {"daily exposure caps", [](TradingConfig& c, SizingInput&) { c.max_daily_exposure = 10; }, 25, ""},
      {"today's spending counts toward it",
       [](TradingConfig& c, SizingInput& in) {
         c.max_daily_exposure = 10;
         in.spent_today = usd("9");
       },
       2, ""},
      {"daily exposure reached",
       [](TradingConfig& c, SizingInput& in) {
         c.max_daily_exposure = 10;
         in.spent_today = usd("9.80");
       },
       0, "exposure"},
      {"a stake under one contract", [](TradingConfig& c, SizingInput&) { c.kelly_fraction = 0.001; }, 0, "stake"},
      {"no price", [](TradingConfig&, SizingInput& in) { in.price = Dollars{}; }, 0, "price"},
  };
  for (const auto& c : cases) {
    TradingConfig config = roomy();
    SizingInput in = candidate();
    c.configure(config, in);
    auto s = size_order(in, config);
    EXPECT_EQ(s.contracts, c.contracts) << c.name;
    EXPECT_NE(s.refusal.find(c.refusal), std::string::npos) << c.name << ": " << s.refusal;
    if (c.contracts > 0) {
      EXPECT_TRUE(s.refusal.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace moonwake::engine::trading
