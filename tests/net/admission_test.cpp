/*
 * Checks two limiters: a throttle that passes one line a second and reports how many it held back,
 * and a byte budget shared by grants that give their share back on destruction. Times are passed
 * in, so nothing sleeps.
 */
#include "net/admission.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace moonwake::net {
namespace {

using namespace std::chrono_literals;

TEST(Admission, ThrottleLetsOneLineASecondAndCountsTheRest) {
  Throttle throttle;
  const auto t0 = Throttle::Clock::now();
  // Starts at 99 so the check below shows that allow() writes the count even when nothing was
  // held.
  std::uint64_t held = 99;
  ASSERT_TRUE(throttle.allow(t0, held));
  EXPECT_EQ(held, 0u);
  for (auto at : {1ms, 500ms, 999ms}) EXPECT_FALSE(throttle.allow(t0 + at, held)) << at.count();
  ASSERT_TRUE(throttle.allow(t0 + 1s, held));
  EXPECT_EQ(held, 3u);
  // The second is counted from the last line let through, not from the first.
  EXPECT_FALSE(throttle.allow(t0 + 1500ms, held));
  EXPECT_EQ(throttle.take_held(), 1u);
  EXPECT_EQ(throttle.take_held(), 0u);
  ASSERT_TRUE(throttle.allow(t0 + 2s, held));
  EXPECT_EQ(held, 0u);
}

TEST(Admission, BodyGrantsShareTheBudgetAndGiveBackWhenDestroyed) {
  BodyBudget budget(100);
  {
    BodyGrant first = budget.grant();
    EXPECT_TRUE(first.take(60));
    BodyGrant second = budget.grant();
    // 60 + 41 is 101 of 100. The refusal must take nothing, or the 40 on the next line would not
    // fit.
    EXPECT_FALSE(second.take(41));
    EXPECT_TRUE(second.take(40));
    EXPECT_FALSE(second.take(1));
    EXPECT_FALSE(budget.grant().take(1));
  }
  BodyGrant after = budget.grant();
  EXPECT_TRUE(after.take(100));
}

TEST(Admission, AHugeBodyGrantNeitherWrapsNorHoldsAnything) {
  BodyBudget budget(100);
  {
    BodyGrant grant = budget.grant();
    EXPECT_TRUE(grant.take(10));
    // In wrapping arithmetic 10 plus the largest size_t is 9, which a plain sum check against 100
    // would let through.
    EXPECT_FALSE(grant.take(std::numeric_limits<std::size_t>::max()));
    EXPECT_FALSE(grant.take(std::numeric_limits<std::size_t>::max() - 5));
  }
  EXPECT_TRUE(budget.grant().take(100));
}

}  // namespace
}  // namespace moonwake::net
