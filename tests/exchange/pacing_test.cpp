// The exchange's tiers and order ids: what the client's pacing budgets by, and what stops a retry
// from becoming a second order.
#include "exchange/pacing.hpp"

#include <set>

#include <gtest/gtest.h>

namespace moonwake::exchange {
namespace {

TEST(Pacing, TiersAndTheirBudgets) {
  EXPECT_EQ(parse_tier("basic"), Tier::Basic);
  EXPECT_EQ(parse_tier("prestige"), Tier::Prestige);
  EXPECT_EQ(parse_tier("Basic"), std::nullopt);
  EXPECT_EQ(budget_of(Tier::Basic).read_per_second, 200);
  EXPECT_EQ(budget_of(Tier::Basic).write_per_second, 100);
  EXPECT_EQ(budget_of(Tier::Prestige).write_per_second, 8000);
}

TEST(Pacing, OneDecisionOneOrderId) {
  const std::string signal = "0b6f3c9e-2d7a-4c1e-9f8a-1a2b3c4d5e6f";
  EXPECT_EQ(signal_order_id(signal), signal_order_id(signal));
  std::set<std::string> ids = {signal_order_id(signal), signal_order_id("another"),
                               close_order_id("cmd-1", "KXA"), close_order_id("cmd-1", "KXB"),
                               close_order_id("cmd-2", "KXA"), close_order_id("cmd-1\nKXA", "")};
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_LE(signal_order_id(signal).size(), 40u);
}

}  // namespace
}  // namespace moonwake::exchange
