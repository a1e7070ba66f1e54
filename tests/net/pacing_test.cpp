// Token buckets and retry waits: what keeps a client inside a service's limits.
#include "net/pacing.hpp"

#include <gtest/gtest.h>

namespace moonwake::net {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

// The exchange's costs: an order takes ten tokens, a cancel two.
constexpr double order_cost = 10;
constexpr double cancel_cost = 2;

TEST(Pacing, ABucketLetsOneSecondOfBudgetThroughThenSpacesRequestsAtItsRate) {
  auto start = Clock::now();
  TokenBucket writes(100, start);  // the lowest tier: ten orders a second
  for (int i = 0; i < 10; ++i) EXPECT_EQ(writes.reserve(order_cost, start), 0ns) << i;
  // The eleventh waits for its ten tokens, the twelfth for twenty: arrival order holds.
  EXPECT_EQ(writes.reserve(order_cost, start), 100ms);
  EXPECT_EQ(writes.reserve(order_cost, start), 200ms);
  // Time pays the debt back; a long pause never stores more than a second of budget.
  EXPECT_EQ(writes.reserve(order_cost, start + 300ms), 0ns);
  for (int i = 0; i < 10; ++i) (void)writes.reserve(order_cost, start + 60s);
  EXPECT_EQ(writes.reserve(order_cost, start + 60s), 100ms);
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

}  // namespace
}  // namespace moonwake::net
