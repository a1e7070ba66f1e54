// Pacing, retry waits and order ids: what keeps the client inside the exchange's limits and
// stops a retry from becoming a second order.
#include "exchange/pacing.hpp"

#include <set>

#include <gtest/gtest.h>

namespace moonwake::exchange {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

TEST(Pacing, TiersAndTheirBudgets) {
  EXPECT_EQ(parse_tier("basic"), Tier::Basic);
  EXPECT_EQ(parse_tier("prestige"), Tier::Prestige);
  EXPECT_EQ(parse_tier("Basic"), std::nullopt);
  EXPECT_EQ(budget_of(Tier::Basic).read_per_second, 200);
  EXPECT_EQ(budget_of(Tier::Basic).write_per_second, 100);
  EXPECT_EQ(budget_of(Tier::Prestige).write_per_second, 8000);
}

TEST(Pacing, ABucketLetsOneSecondOfBudgetThroughThenSpacesRequestsAtItsRate) {
  auto start = Clock::now();
  TokenBucket writes(100, start);  // the lowest tier: ten orders a second
  for (int i = 0; i < 10; ++i) EXPECT_EQ(writes.reserve(default_cost, start), 0ns) << i;
  // The eleventh waits for its ten tokens, the twelfth for twenty: arrival order holds.
  EXPECT_EQ(writes.reserve(default_cost, start), 100ms);
  EXPECT_EQ(writes.reserve(default_cost, start), 200ms);
  // Time pays the debt back; a long pause never stores more than a second of budget.
  EXPECT_EQ(writes.reserve(default_cost, start + 300ms), 0ns);
  for (int i = 0; i < 10; ++i) (void)writes.reserve(default_cost, start + 60s);
  EXPECT_EQ(writes.reserve(default_cost, start + 60s), 100ms);
  EXPECT_EQ(writes.reserve(cancel_cost, start + 61s), 0ns);
}

TEST(Pacing, RetryWaitsGrowToTheCapAndSpreadOut) {
  RetryPolicy policy{250ms, 8s, 6};
  struct Case {
    int retry;
    double unit;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{1, 0.999, 249ms}, {2, 0.5, 250ms}, {3, 1.0, 1000ms},
                        {6, 1.0, 8000ms},  {40, 1.0, 8000ms}, {1, 0.0, 0ms}};
  for (const auto& c : cases) EXPECT_EQ(retry_delay(policy, c.retry, c.unit), c.wait) << c.retry << " " << c.unit;
}

TEST(Pacing, WhichStatusesAreRetried) {
  for (int status : {429, 500, 502, 503, 504}) EXPECT_TRUE(is_retryable(status)) << status;
  for (int status : {200, 201, 400, 401, 404, 409}) EXPECT_FALSE(is_retryable(status)) << status;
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
