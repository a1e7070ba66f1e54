// The scores that judge the weather model, against values worked out by hand.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scanners/weather/model.hpp"
#include "engine/scanners/weather/scores.hpp"

namespace moonwake::engine::weather {
namespace {

// With z = (y − μ)/σ the score is σ·(z(2Φ(z) − 1) + 2φ(z) − 1/√π). For μ 10, σ 2 and y 12, z is 1
// and the score is 2 × 0.60244 = 1.20488. A σ of 0 would divide by zero in z, so that row pins the
// limit, |5 − 8| = 3.
TEST(ContinuousScores, CrpsOfANormalMatchesItsClosedForm) {
  struct Case {
    double mu, sigma, y, crps;
  };
  const Case cases[] = {
      {0, 1, 0, 0.2336949772551},    // 2φ(0) − 1/√π
      {0, 1, 1, 0.6024413576276},    // (2Φ(1) − 1) + 2φ(1) − 1/√π
      {0, 1, -1, 0.6024413576276},   // symmetric about μ
      {10, 2, 12, 1.2048827152552},  // scales with σ
      {10, 2, 10, 0.4673899545102},  // shifted: only y − μ matters
      {5, 0, 8, 3.0},                // a point forecast scores its absolute error
  };
  for (const auto& c : cases) EXPECT_NEAR(crps_normal(c.mu, c.sigma, c.y), c.crps, 1e-9) << c.mu << " " << c.sigma << " " << c.y;
  // Far in the tail the score approaches the absolute error.
  EXPECT_NEAR(crps_normal(0, 1, 30), 30 - 1 / std::sqrt(std::numbers::pi), 1e-9);
}

// The transform is Φ((y − μ)/σ): one σ above the mean gives 0.8413 and one below gives 0.1587,
// which add up to 1.
TEST(ContinuousScores, PitAndCoverageAtTheCentralIntervalsEnds) {
  EXPECT_DOUBLE_EQ(pit_normal(0, 1, 0), 0.5);
  EXPECT_NEAR(pit_normal(10, 2, 12), 0.8413447460685, 1e-12);
  EXPECT_NEAR(pit_normal(10, 2, 8), 0.1586552539315, 1e-12);

  struct Case {
    double share, z;  // the central interval is μ ± z·σ
  };
  // z is the normal quantile at (1 + share)/2, so a share of 0.8 takes the quantile at 0.9. With μ
  // 50 and σ 2.5 that interval runs from about 46.80 to 53.20, and the one for 0.5 from about
  // 48.31 to 51.69.
  const Case cases[] = {{0.5, 0.6744897501960817}, {0.8, 1.2815515655446004}};
  const double mu = 50, sigma = 2.5;
  for (const auto& c : cases) {
    double edge = c.z * sigma;
    EXPECT_TRUE(covered(mu, sigma, mu, c.share));
    // The ends count as covered. The points 1e-6 beyond them must not, which bounds any allowance
    // for rounding.
    EXPECT_TRUE(covered(mu, sigma, mu + edge, c.share)) << c.share;
    EXPECT_TRUE(covered(mu, sigma, mu - edge, c.share)) << c.share;
    EXPECT_TRUE(covered(mu, sigma, mu + edge - 1e-6, c.share)) << c.share;
    EXPECT_FALSE(covered(mu, sigma, mu + edge + 1e-6, c.share)) << c.share;
    EXPECT_FALSE(covered(mu, sigma, mu - edge - 1e-6, c.share)) << c.share;
  }
}

// Brier is the squared distance from the outcome, (0.7 − 1)² = 0.09, and log loss is −ln of the
// probability given to what happened, −ln 0.3 = 1.204 when 0.7 fails. Log loss clamps p to between
// 1e-6 and 1 − 1e-6, while Brier takes it as it comes: −0.2 scores 0.04 in the last row, though
// its log loss is that of 1e-6.
TEST(ProbabilityScores, BrierAndLogLossWithItsClamp) {
  struct Case {
    double p;
    bool happened;
    double brier, log_loss;
  };
  const Case cases[] = {
      {0.7, true, 0.09, 0.35667494393873},
      {0.7, false, 0.49, 1.20397280432594},
      {0.5, true, 0.25, 0.69314718055995},
      {0.0, true, 1.0, 13.81551055796427},  // −ln 1e-6, not infinity
      {1.0, false, 1.0, 13.81551055796427},
      {1.0, true, 0.0, 1.0000005e-6},  // −ln(1 − 1e-6), not 0
      {-0.2, false, 0.04, 1.0000005e-6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(brier(c.p, c.happened), c.brier, 1e-12) << c.p << " " << c.happened;
    // The tolerance is far below 1e-6, so a log loss of exactly 0 for a certain and correct
    // forecast would fail.
    EXPECT_NEAR(log_loss(c.p, c.happened), c.log_loss, 1e-10) << c.p << " " << c.happened;
  }
}

// A tenth includes its lower end and not its upper: 0.1 joins the two 0.15s in the second, making
// 3 of 8. The last also takes 1.0, which would otherwise fall in an eleventh. Results are shares
// of the input, not counts.
TEST(Calibration, PitHistogramCountsEachTenthWithOneInTheLast) {
  const std::vector<double> pits = {0.05, 0.15, 0.15, 0.95, 1.0, 0.0, 0.1, 0.5};
  auto h = pit_histogram(pits);
  ASSERT_EQ(h.size(), 10u);
  const std::vector<double> expected = {2.0 / 8, 3.0 / 8, 0, 0, 0, 1.0 / 8, 0, 0, 0, 2.0 / 8};
  double total = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_DOUBLE_EQ(h[i], expected[i]) << i;
    total += h[i];
  }
  EXPECT_DOUBLE_EQ(total, 1.0);
  EXPECT_EQ(pit_histogram(pits, 4).size(), 4u);
  // With no values there is no total to divide by, and the shares must come out as 0 and not NaN.
  for (double share : pit_histogram({})) EXPECT_EQ(share, 0.0);
}

TEST(Calibration, ReliabilityBinsKeepCountsAndCentresOfEmptyBins) {
  const std::vector<double> predicted = {0.05, 0.15, 0.15, 0.95, 1.0, 0.55};
  // A built-in array, since std::vector<bool> packs its bits and has no contiguous run of bool to
  // pass.
  const bool happened[] = {false, true, false, true, true, false};
  auto bins = reliability(predicted, happened);
  ASSERT_EQ(bins.size(), 10u);
  struct Expect {
    std::size_t bin;
    double mean_predicted, observed;
    std::int64_t count;
  };
  const Expect expected[] = {
      {0, 0.05, 0.0, 1}, {1, 0.15, 0.5, 2}, {2, 0.25, 0.0, 0},  // empty: its centre
      {5, 0.55, 0.0, 1}, {8, 0.85, 0.0, 0}, {9, 0.975, 1.0, 2},  // 1.0 falls in the last
  };
  for (const auto& e : expected) {
    EXPECT_NEAR(bins[e.bin].mean_predicted, e.mean_predicted, 1e-12) << e.bin;
    EXPECT_DOUBLE_EQ(bins[e.bin].observed, e.observed) << e.bin;
    EXPECT_EQ(bins[e.bin].count, e.count) << e.bin;
  }
  // Six predictions went in, so none was dropped or counted in two bins.
  std::int64_t total = 0;
  for (const auto& b : bins) total += b.count;
  EXPECT_EQ(total, 6);
}

// Sixty days of one event each whose differences wander about a small positive mean.
struct Paired {
  // The vectors run in step: difference[i] belongs to day[i], a day number counted from the epoch.
  std::vector<int> day;
  std::vector<double> difference;
};
Paired wandering(double offset) {
  Paired p;
  for (int d = 0; d < 60; ++d) {
    p.day.push_back(20000 + d);
    // Made without random numbers, so the series is the same on every run. The sine adds at most
    // 0.01 and the remainder, −5 to 5, at most 0.02, so each value stays within 0.03 of the
    // offset. Day 0 gives offset − 0.02.
    p.difference.push_back(offset + 0.01 * std::sin(d * 0.7) + 0.004 * ((d * 37) % 11 - 5));
  }
  return p;
}

TEST(BlockBootstrap, IsDeterministicAndItsIntervalHoldsTheMean) {
  Paired p = wandering(0.002);
  auto a = block_bootstrap(p.day, p.difference);
  auto b = block_bootstrap(p.day, p.difference);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->events, 60u);
  EXPECT_DOUBLE_EQ(a->level, 0.9);
  // Compared exactly, since the same input and default seed must repeat the same draws.
  EXPECT_EQ(a->low, b->low);
  EXPECT_EQ(a->high, b->high);
  EXPECT_LT(a->low, a->mean);
  EXPECT_GT(a->high, a->mean);
  double sum = 0;
  for (double d : p.difference) sum += d;
  EXPECT_NEAR(a->mean, sum / 60, 1e-15);

  // The last argument is the seed. The mean is that of the data and does not move with it, whereas
  // the interval's ends come from the draws and do.
  auto other = block_bootstrap(p.day, p.difference, 7, 2000, 7);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->mean, a->mean);
  EXPECT_NE(other->low, a->low);

  // A wider level gives a wider interval from the same draws.
  auto wide = block_bootstrap(p.day, p.difference, 7, 2000, 20261218, 0.99);
  ASSERT_TRUE(wide);
  // Quantiles further out in the same draws may coincide with the inner ones but cannot lie inside
  // them.
  EXPECT_LE(wide->low, a->low);
  EXPECT_GE(wide->high, a->high);
}

// A mean over positive values is positive whichever blocks are drawn, so the low end has to be
// too. The loop first checks that the offset of 0.03 really keeps the series above zero. Empty
// input gives no result at all.
TEST(BlockBootstrap, AllPositiveDifferencesGiveAnIntervalAboveZero) {
  Paired p = wandering(0.03);
  for (double d : p.difference) ASSERT_GT(d, 0);
  auto r = block_bootstrap(p.day, p.difference);
  ASSERT_TRUE(r);
  EXPECT_GT(r->low, 0);
  EXPECT_FALSE(block_bootstrap(std::vector<int>{}, std::vector<double>{}));
}

// A day's block is its number divided by the block length, rounded down. Days 14 to 20 all fall in
// block 2 under the default of seven days.
TEST(BlockBootstrap, ResamplesWholeBlocksOfDaysFlooredFromTheEpoch) {
  // One block: every draw is all of it, so the interval collapses on the mean.
  const std::vector<int> week = {14, 15, 16, 17, 18, 19, 20};
  const std::vector<double> varied = {0.1, -0.3, 0.2, 0.05, -0.1, 0.4, 0.0};
  auto one = block_bootstrap(week, varied);
  ASSERT_TRUE(one);
  EXPECT_DOUBLE_EQ(one->low, one->mean);
  EXPECT_DOUBLE_EQ(one->high, one->mean);
  // Day blocks of one: the same events resample one by one and spread out.
  auto daily = block_bootstrap(week, varied, 1);
  ASSERT_TRUE(daily);
  EXPECT_LT(daily->low, daily->high);

  // Days −1 and 0 fall in different weeks: truncating division would join them.
  const std::vector<int> across = {-1, -1, 0, 0};
  const std::vector<double> two = {1, 1, 3, 3};
  // Floor division puts −1 in block −1 and 0 in block 0, with means 1 and 3. Two draws from two
  // blocks average 1, 2 or 3, and each extreme comes up about a quarter of the time, more than a
  // 0.9 interval leaves out at either end, so it runs from 1 to 3. In a single block it would
  // collapse on 2.
  auto split = block_bootstrap(across, two);
  ASSERT_TRUE(split);
  EXPECT_DOUBLE_EQ(split->mean, 2);
  EXPECT_DOUBLE_EQ(split->low, 1);
  EXPECT_DOUBLE_EQ(split->high, 3);
}

// The lowest strike a is the rounded centre less 4: 47.4 rounds to 47 and gives 43, 47.5 to 48 and
// gives 44, −2.6 to −3 and gives −7. The rounded centre is thus the floor of the third bracket.
TEST(SixMarketLayout, CentresTheBracketsOnTheRoundedValue) {
  struct Case {
    double center;
    double a;
  };
  const Case cases[] = {{47.4, 43}, {47.5, 44}, {47.0, 43}, {-2.6, -7}};
  for (const auto& c : cases) {
    auto m = six_market_layout(c.center);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].strike_type, "less");
    EXPECT_FALSE(m[0].floor_strike);
    // The same number is the first bracket's floor. There is no overlap, because "less" excludes
    // its strike and a bracket includes both ends.
    EXPECT_EQ(m[0].cap_strike, c.a) << c.center;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(m[1 + i].strike_type, "between");
      EXPECT_EQ(m[1 + i].floor_strike, c.a + 2 * i) << c.center;
      EXPECT_EQ(m[1 + i].cap_strike, c.a + 2 * i + 1) << c.center;
    }
    EXPECT_EQ(m[5].strike_type, "greater");
    // Shares its strike with the last bracket's cap, and likewise excludes it.
    EXPECT_EQ(m[5].floor_strike, c.a + 7) << c.center;
    EXPECT_FALSE(m[5].cap_strike);
  }
}

// Exactly one YES per whole value means the strikes leave no gap and no overlap. The table tries
// both sides of each boundary: 42 goes to "less" and 43 to the first bracket, 50 to the last
// bracket and 51 to "greater".
TEST(SixMarketLayout, SettlesExactlyOneMarketForEveryWholeValue) {
  auto m = six_market_layout(47);  // less 43 | 43–44 | 45–46 | 47–48 | 49–50 | greater 50
  struct Case {
    double value;
    std::size_t yes;
  };
  const Case boundaries[] = {{42, 0}, {43, 1}, {44, 1}, {45, 2}, {46, 2}, {47, 3},
                             {48, 3}, {49, 4}, {50, 4}, {51, 5}, {20, 0}, {90, 5}};
  for (const auto& c : boundaries)
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(settles_yes(m[i], c.value), i == c.yes) << c.value << " " << i;

  for (double center : {31.2, 47.0, 88.5}) {
    auto layout = six_market_layout(center);
    for (int v = -20; v <= 120; ++v) {
      int yes = 0;
      for (const auto& market : layout) yes += settles_yes(market, v) ? 1 : 0;
      EXPECT_EQ(yes, 1) << center << " " << v;
    }
  }
  // A bracket that lacks a strike does not settle YES, even on its cap, and neither does an
  // unknown strike type whose strikes surround the value.
  EXPECT_FALSE(settles_yes({"between", std::nullopt, 44}, 44));
  EXPECT_FALSE(settles_yes({"custom", 40, 44}, 42));
}

// Ties the settlement rule to the model's reading of strikes, so the two cannot drift apart
// unnoticed. If the model put a bracket's edge on the whole degree itself, a sure forecast of that
// degree would give 0.5 and not 1. The values 52 to 68 reach into both tails of the layout, which
// has strikes from 56 to 63.
TEST(SixMarketLayout, ReadsAsTheModelReadsTheExchangesStrikes) {
  auto m = six_market_layout(60);
  // A forecast sure of the value gives YES to the market that settles YES on it.
  for (int v = 52; v <= 68; ++v) {
    Predictive sure{static_cast<double>(v), 0.01, std::nullopt};
    for (const auto& market : m) {
      auto p = yes_probability(sure, market.strike_type, market.floor_strike, market.cap_strike);
      ASSERT_TRUE(p);
      EXPECT_NEAR(*p, settles_yes(market, v) ? 1.0 : 0.0, 1e-9) << v << " " << market.strike_type;
    }
  }
  Predictive wide{60.3, 3.0, std::nullopt};
  double total = 0;
  // Dereferenced unchecked, as the loop above has asserted that each of these strikes can be read.
  // A spread of 3 puts weight between whole degrees as well, so a sum of 1 shows that the six
  // ranges meet without a gap.
  for (const auto& market : m) total += *yes_probability(wide, market.strike_type, market.floor_strike, market.cap_strike);
  EXPECT_NEAR(total, 1.0, 1e-12);
}

}  // namespace
}  // namespace moonwake::engine::weather
