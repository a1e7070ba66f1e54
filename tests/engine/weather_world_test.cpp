// Demo mode's simulated weather: the curve reaches the true high within the climate day and never
// passes it, the history has its gaps, the same seed gives the same weather in any order, and the
// forecasts err by the sizes real forecasts do.
#include "engine/demo/weather_world.hpp"

#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace moonwake::engine::demo {
namespace {

using namespace std::chrono;
using weather::climate_day;
using weather::stations;

Day day_at(int y, unsigned m, unsigned d) { return Day{year{y}, month{m}, std::chrono::day{d}}; }
Day plus(Day d, int n) { return Day{sys_days{d} + days(n)}; }

struct Moments {
  double n = 0, sum = 0, squares = 0;
  void add(double x) {
    ++n;
    sum += x;
    squares += x * x;
  }
  double mean() const { return sum / n; }
  double sd() const { return std::sqrt(squares / n - mean() * mean()); }
};

TEST(WeatherWorld, TheCurveReachesTheTrueHighAtMidAfternoonAndNeverPassesItWithinTheClimateDay) {
  WeatherWorld world(7);
  for (const auto& s : stations()) {
    // Summer and winter days, so the climate day is 01:00 to 01:00 on the clock half the year.
    for (Day d = day_at(2026, 1, 1); d < day_at(2027, 1, 1); d = plus(d, 9)) {
      auto w = climate_day(s, d);
      double high = world.true_high(s, d);
      double most = -1e9, least = 1e9;
      Time at{};
      for (Time t = w.start; t < w.end; t += minutes(10)) {
        double v = world.temperature(s, t);
        if (v > most) {
          most = v;
          at = t;
        }
        least = std::min(least, v);
      }
      EXPECT_NEAR(most, high, 1e-9) << s.key << " " << weather::iso_date(d);
      EXPECT_EQ(at, w.start + hours(15)) << s.key << " " << weather::iso_date(d);
      double drop = high - world.true_low(s, d);
      EXPECT_GE(drop, 9.0);
      EXPECT_LE(drop, 22.0);
      EXPECT_LE(least, world.true_low(s, d) + 1e-9);
    }
  }
}

TEST(WeatherWorld, HighsFollowTheSeasonWithRealisticDayToDaySpreadAndPersistence) {
  WeatherWorld world(3);
  const Station& nyc = *weather::station_by_key("nyc");
  Moments winter, summer, lagged;
  double previous = 0;
  for (Day d = day_at(1995, 1, 1); d < day_at(2025, 1, 1); d = plus(d, 1)) {
    double anomaly = (world.true_high(nyc, d) - world.climate(nyc, d).mean_high) / world.climate(nyc, d).sd;
    unsigned m = static_cast<unsigned>(d.month());
    if (m == 1) winter.add(world.true_high(nyc, d) - world.climate(nyc, d).mean_high);
    if (m == 7) summer.add(world.true_high(nyc, d) - world.climate(nyc, d).mean_high);
    lagged.add(anomaly * previous);
    previous = anomaly;
  }
  EXPECT_NEAR(world.climate(nyc, day_at(2026, 1, 20)).mean_high, 39, 0.5);
  EXPECT_NEAR(world.climate(nyc, day_at(2026, 7, 21)).mean_high, 85, 0.5);
  for (const auto& m : {winter, summer}) {
    EXPECT_NEAR(m.mean(), 0, 1.5);
    EXPECT_GE(m.sd(), 4.0);
    EXPECT_LE(m.sd(), 8.0);
  }
  // Weather regimes last: one day's anomaly says much about the next.
  EXPECT_GT(lagged.mean(), 0.4);
  EXPECT_LT(lagged.mean(), 0.8);
}

TEST(WeatherWorld, HistoryRunsFrom1990InWholeDegreesWithAFewDaysMissing) {
  WeatherWorld world(11);
  for (const auto& s : stations()) {
    int days_seen = 0, missing = 0, without_low = 0;
    for (Day d = WeatherWorld::history_start; d < day_at(2026, 1, 1); d = plus(d, 1)) {
      ++days_seen;
      auto h = world.history(s, d);
      if (!h) {
        ++missing;
        continue;
      }
      ASSERT_TRUE(h->tmax_f);
      EXPECT_EQ(*h->tmax_f, static_cast<int>(std::floor(world.true_high(s, d) + 0.5)));
      if (!h->tmin_f) ++without_low;
    }
    EXPECT_EQ(days_seen, 13149);
    EXPECT_GT(missing, 10) << s.key;
    EXPECT_LT(missing, 150) << s.key;
    EXPECT_GT(without_low, 5) << s.key;
  }
}

TEST(WeatherWorld, TheSameSeedGivesTheSameWeatherInAnyOrderAndAnotherSeedAnother) {
  const Station& s = *weather::station_by_key("den");
  Day d = day_at(2026, 12, 19);
  Time run = WeatherWorld::run_of(Source::Ecmwf, climate_day(s, d).start);
  WeatherWorld a(5), b(5), c(6);
  // b is asked in another order, with other days in between.
  double later = b.true_high(s, plus(d, 400));
  EXPECT_EQ(b.member_high(Source::EcmwfEnsemble, 7, s, d, run), a.member_high(Source::EcmwfEnsemble, 7, s, d, run));
  EXPECT_EQ(b.forecast_high(Source::Ecmwf, s, d, run), a.forecast_high(Source::Ecmwf, s, d, run));
  EXPECT_EQ(b.true_high(s, d), a.true_high(s, d));
  EXPECT_EQ(later, a.true_high(s, plus(d, 400)));
  EXPECT_NE(c.true_high(s, d), a.true_high(s, d));
  // A run is fixed by its cycle: two requests within the same cycle read the same forecast.
  Time t = climate_day(s, d).start + hours(13) + minutes(5);
  EXPECT_EQ(WeatherWorld::run_of(Source::Gfs, t), WeatherWorld::run_of(Source::Gfs, t + hours(1)));
  // 20:05Z less the five hours a run takes to appear: the 12Z run.
  EXPECT_EQ(WeatherWorld::run_of(Source::Gfs, t), Time{floor<days>(t)} + hours(12));
  EXPECT_EQ(WeatherWorld::run_of(Source::Nws, t), Time{floor<hours>(t)});
}

// Over many city-days, each source's error about its own bias has the size its lead gives it; the
// ensembles centre on their model's error and spread too narrowly.
TEST(WeatherWorld, ForecastErrorsGrowWithLeadAndEnsemblesAreUnderDispersive) {
  WeatherWorld world(21);
  const double expected[] = {1.5, 2.3, 3.0, 3.5};
  for (Source source : {Source::Nws, Source::Gfs, Source::Ecmwf, Source::Icon, Source::Gem, Source::EcmwfEnsemble}) {
    for (int lead = 0; lead < 4; ++lead) {
      std::map<std::string_view, Moments> by_station;
      Moments all, spread;
      for (const auto& s : stations()) {
        for (Day d = day_at(2024, 1, 1); d < day_at(2025, 1, 1); d = plus(d, 1)) {
          // The run of the morning `lead` days before the day.
          Time run = WeatherWorld::run_of(source, climate_day(s, plus(d, -lead)).start + hours(12));
          ASSERT_EQ(weather::lead_days(s, d, run), lead);
          double e = world.forecast_high(source, s, d, run) - world.true_high(s, d);
          by_station[s.key].add(e);
          if (source == Source::EcmwfEnsemble && d.day() == std::chrono::day{1}) {
            Moments scatter;
            for (int m = 1; m < members(source); ++m) scatter.add(world.member_high(source, m, s, d, run));
            spread.add(scatter.sd());
          }
        }
      }
      for (const auto& [key, m] : by_station) {
        EXPECT_LE(std::abs(m.mean()), source == Source::Nws ? 0.5 + 0.4 : 1.5 + 0.4) << key;
        EXPECT_NEAR(m.sd(), expected[lead], 0.15 * expected[lead]) << key << " lead " << lead;
        all.add(m.sd());
      }
      EXPECT_NEAR(all.mean(), expected[lead], 0.06 * expected[lead]) << "lead " << lead;
      if (source == Source::EcmwfEnsemble) {
        EXPECT_NEAR(spread.mean() / expected[lead], 0.6, 0.08) << "lead " << lead;
      }
    }
  }
}

TEST(WeatherWorld, EnsemblesHaveTheirModelsMemberCountsAndTheMarketErrsMoreThanAGoodForecast) {
  EXPECT_EQ(members(Source::EcmwfEnsemble), 51);
  EXPECT_EQ(members(Source::GfsEnsemble), 31);
  EXPECT_EQ(ensemble_model("gfs025"), Source::GfsEnsemble);
  EXPECT_EQ(deterministic_model("icon_seamless"), Source::Icon);
  EXPECT_FALSE(deterministic_model("gfs025"));

  WeatherWorld world(2);
  for (int lead = 0; lead < 2; ++lead) {
    Moments error;
    for (const auto& s : stations()) {
      for (Day d = day_at(2024, 1, 1); d < day_at(2026, 1, 1); d = plus(d, 1)) {
        auto belief = world.market_belief(s, d, lead);
        EXPECT_GT(belief.sd, forecast_error_sd(lead));
        error.add(belief.mean - world.true_high(s, d));
      }
    }
    EXPECT_NEAR(error.mean(), 0, 0.15);
    EXPECT_GT(error.sd(), 1.1 * forecast_error_sd(lead));
    EXPECT_LT(error.sd(), 1.5 * forecast_error_sd(lead));
  }
}

}  // namespace
}  // namespace moonwake::engine::demo
