// What an order may spend: the collateral of its market's shard, as the exchange breaks the
// balance down, or the whole balance where it keeps one.
#include "exchange/collateral.hpp"

#include <gtest/gtest.h>

namespace moonwake::exchange {
namespace {

TEST(Collateral, AnOrderSpendsOnlyWhatItsShardHolds) {
  Balance whole{50'000, std::nullopt, std::nullopt, std::nullopt};  // $500, no breakdown
  Balance split{50'000, std::nullopt, std::nullopt,
                std::vector<ShardBalance>{{0, Dollars::from_cents(45'000)}, {3, Dollars::from_cents(5'000)}}};
  Balance empty{50'000, std::nullopt, std::nullopt, std::vector<ShardBalance>{}};
  struct Case {
    const Balance* balance;
    std::optional<int> shard;
    std::int64_t cents;
  };
  const Case cases[] = {
      {&whole, std::nullopt, 50'000}, {&whole, 3, 50'000},  // one balance backs every market
      {&split, 3, 5'000},             {&split, 0, 45'000},
      {&split, std::nullopt, 45'000},                       // a market naming no shard trades on 0
      {&split, 2, 0},                                       // never funded
      {&empty, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collateral_for(*c.balance, c.shard), Dollars::from_cents(c.cents))
        << c.shard.value_or(-1) << " of " << (c.balance == &whole ? "whole" : c.balance == &split ? "split" : "empty");
  }
}

}  // namespace
}  // namespace moonwake::exchange
