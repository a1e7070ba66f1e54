// Sizing a candidate: each limit alone holds the order back, and the Kelly stake sets the rest.
#include "engine/trading/sizing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace moonwake::engine::trading {
namespace {

Dollars usd(std::string_view t) { return *parse_dollars(t); }

// The mechanics of the stake and the limits, with no fee to count.
constexpr double no_event_limit = std::numeric_limits<double>::infinity();
const exchange::FeeSchedule no_fee{0.0};
Sizing sized(const SizingInput& in, const TradingConfig& config) { return size_order(in, config, no_event_limit, no_fee); }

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
  auto s = sized(candidate(), roomy());
  EXPECT_EQ(s.contracts, 125);
  EXPECT_NEAR(s.edge, 0.20, 1e-12);
  auto quarter = roomy();
  quarter.kelly_fraction = 0.12;
  EXPECT_EQ(sized(candidate(), quarter).contracts, 30);  // $12 buys 30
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
    auto s = sized(in, config);
    EXPECT_EQ(s.contracts, c.contracts) << c.name;
    EXPECT_NE(s.refusal.find(c.refusal), std::string::npos) << c.name << ": " << s.refusal;
    if (c.contracts > 0) {
      EXPECT_TRUE(s.refusal.empty()) << c.name;
    }
  }
}

// At the boundaries, on what an order costs after the taker fee, in exact units.
TEST(Sizing, DecisionsCountTheFeeAndCompareLimitsExactly) {
  struct Case {
    const char* name;
    double probability;
    std::string_view ask;
    double min_edge;
    double daily_limit;
    std::string_view spent_today;
    double event_limit;
    std::string_view event_spent;
    std::int64_t contracts;
    std::string_view refusal;
  };
  const Case cases[] = {
      // 60% against 50¢: a 10¢ edge before the fee, 8.25¢ after it (the fee is 1.75¢ a contract).
      {"the fee takes the edge below the minimum", 0.60, "0.50", 0.10, 1e6, "0", 1e6, "0", 0, "edge after fees"},
      // 25 would pay 44¢ of fee (1.76¢ a contract); 24 pay 42¢, exactly 1.75¢ a contract.
      {"an edge after the fee exactly at the minimum passes", 0.60, "0.50", 0.0825, 1e6, "0", 1e6, "0", 24, ""},
      // 0.6175 − 0.5175 is not 0.1 in binary; in millionths it is the minimum exactly.
      {"no binary rounding at the threshold", 0.6 + 0.0175, "0.50", 0.10, 1e6, "0", 1e6, "0", 24, ""},
      // $10 left today: 19 at 50¢ cost $9.50 and a 34¢ fee; a 20th would cost $10.35.
      {"today's exposure caps the cost with its fee", 0.90, "0.50", 0.05, 60, "50", 1e6, "0", 19, ""},
      {"a cent short of one contract and its fee", 0.90, "0.50", 0.05, 60, "59.49", 1e6, "0", 0, "today's exposure"},
      {"one contract and its fee fit what is left exactly", 0.90, "0.50", 0.05, 60, "59.48", 1e6, "0", 1, ""},
      {"the event's limit caps it", 0.90, "0.50", 0.05, 1e6, "0", 50, "45", 9, ""},
      {"the event's limit reached", 0.90, "0.50", 0.05, 1e6, "0", 50, "49.60", 0, "event"},
  };
  TradingConfig config = roomy();
  config.kelly_fraction = 1;
  for (const auto& c : cases) {
    config.min_edge = c.min_edge;
    config.max_daily_exposure = c.daily_limit;
    config.max_position_size = 25;
    SizingInput in{Side::Yes, c.probability, usd(c.ask), usd("1000"), Contracts{}, usd(c.spent_today),
                   Dollars{},  usd(c.event_spent)};
    auto s = size_order(in, config, c.event_limit);
    EXPECT_EQ(s.contracts, c.contracts) << c.name << ": " << s.refusal;
    EXPECT_NE(s.refusal.find(c.refusal), std::string::npos) << c.name << ": " << s.refusal;
    if (s.contracts > 0) {
      // What it may cost, fee included, never passes a limit.
      EXPECT_LE(s.cost + usd(c.spent_today), Dollars::from_double(c.daily_limit)) << c.name;
      EXPECT_LE(s.cost + usd(c.event_spent), Dollars::from_double(c.event_limit)) << c.name;
    }
  }
}

}  // namespace
}  // namespace moonwake::engine::trading
