// The background fit from history over a store and a fake Previous Runs service: each station
// and lead fitted, kept in the store, read back at the next start and handed on.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "engine/scanners/weather/fitter.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "store/query.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::weather {
namespace {

namespace sw = sources::weather;
using namespace std::chrono;

// Shared by the fitter's clock and history(), so "yesterday" is 2026-12-17 for both and the fit's
// time stamp can be compared exactly.
const Time today_noon = *parse_rfc3339("2026-12-18T12:00:00Z");

// Takes days since the epoch, which both history() and PastRuns pass, so a recorded high and the
// run for the same date start from one number. It swings between 37 and 53.
double truth_of(int day_number) { return 45 + 8 * std::sin(day_number / 9.0); }

// The models' earlier runs read two degrees under each day's high, give or take a degree.
class PastRuns : public sw::OpenMeteoClient {
 public:
  // Cleared by a test to make previous_runs fail as an unreachable service would.
  bool answers = true;
  Expected<std::vector<sw::ModelSeries>, std::string> forecast(double, double, std::span<const std::string>, int) override {
    return unexpected(std::string("not here"));
  }
  Expected<std::vector<sw::EnsembleSeries>, std::string> ensemble(double, double, std::span<const std::string>,
                                                                  int) override {
    return unexpected(std::string("not here"));
  }
  Expected<std::vector<sw::PreviousRunSeries>, std::string> previous_runs(double, double,
                                                                          std::span<const std::string> models,
                                                                          std::string_view first, std::string_view last,
                                                                          int leads) override {
    if (!answers) return unexpected(std::string("Open-Meteo: no reply in time"));
    const Station& nyc = *station_by_key("nyc");
    auto day = [](std::string_view iso) {
      return Day{year{std::stoi(std::string(iso.substr(0, 4)))}, month{static_cast<unsigned>(std::stoi(std::string(iso.substr(5, 2))))},
                 std::chrono::day{static_cast<unsigned>(std::stoi(std::string(iso.substr(8, 2))))}};
    };
    std::vector<sw::PreviousRunSeries> out;
    // Seeded afresh in each call, so the same request gets the same readings. Within a call the
    // generator runs on, giving each model and lead its own errors.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, 1);
    for (const auto& m : models) {
      for (int lead = 1; lead <= leads; ++lead) {
        sw::PreviousRunSeries s{m, lead, {}, {}};
        // Both ends are included: a request for one date, first equal to last, still yields that
        // day.
        for (sys_days d = sys_days{day(first)}; d <= sys_days{day(last)}; d += days(1)) {
          double value = truth_of(static_cast<int>(d.time_since_epoch().count())) - 2 + noise(rng);
          // The hours follow the station's climate day, not the UTC date: for New York they run
          // from 05:00Z up to, but not including, 05:00Z the next day. All 24 hold one value, so
          // the day's maximum is exactly that value.
          Window w = climate_day(nyc, Day{d});
          for (Time t = w.start; t < w.end; t += hours(1)) {
            s.times.push_back(t);
            s.temperature_f.push_back(value);
          }
        }
        out.push_back(std::move(s));
      }
    }
    return out;
  }
  void stop() override {}
};

class WeatherFitter : public ::testing::Test {
 protected:
  test::ScratchStore store{"weather-fitter"};
  // Not owned: it points into the client of the fitter made last, and is usable only while that
  // fitter lives.
  PastRuns* runs = nullptr;
  int published = 0;
  std::shared_ptr<const ParameterSet> last;

  std::unique_ptr<Fitter> fitter() {
    auto client = std::make_unique<PastRuns>();
    // Taken before the move below, which leaves `client` null.
    runs = client.get();
    FitterOptions o;
    o.stations = {station_by_key("nyc")};
    o.clock = [] { return today_noon; };
    return std::make_unique<Fitter>(store.pool(), std::move(client),
                                    [this](std::shared_ptr<const ParameterSet> p) {
                                      ++published;
                                      last = std::move(p);
                                    },
                                    o);
  }
  // Records highs for the `days_back` days ending yesterday; today gets none, its high not being
  // known at noon. With 400 the first row is 2025-11-13. Rounding to whole degrees adds up to half
  // a degree of error to what the fit sees.
  void history(int days_back) {
    auto writer = store.pool()->writer();
    ASSERT_TRUE(writer);
    sys_days today = floor<days>(today_noon);
    for (int i = days_back; i >= 1; --i) {
      sys_days d = today - days(i);
      auto r = store::execute(**writer,
                              "INSERT INTO noaa_daily_obs (city_key, obs_date, high_f, low_f, station_id) VALUES "
                              "('nyc', ?, ?, NULL, 'USW00094728')",
                              {iso_date(Day{d}), std::round(truth_of(static_cast<int>(d.time_since_epoch().count())))});
      ASSERT_TRUE(r) << r.error().message;
    }
  }
};

TEST_F(WeatherFitter, FitsEachLeadKeepsItAndReadsItBack) {
  history(400);
  auto f = fitter();
  auto set = f->run_once();
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(published, 1);
  for (int lead = 1; lead <= 3; ++lead) {
    const Parameters& p = (*set)->of("nyc", lead);
    // Addresses are compared because of() returns a reference to the defaults when it finds no
    // fit. Lead 3 could still pass on lead 2's fit; the count of three further down rules that
    // out.
    EXPECT_NE(&p, &(*set)->defaults) << lead;
    EXPECT_EQ(p.spread_from, SpreadFrom::Inputs);
    // The runs read two degrees low; the models' default correction is one: the fit finds the rest.
    EXPECT_NEAR(p.bias + p.of(InputKind::ModelMax).bias, 2.0, 0.6) << lead;
  }
  EXPECT_EQ((*set)->window_days, 60);
  EXPECT_GE((*set)->days, 50u);
  EXPECT_EQ((*set)->fitted_at, "2026-12-18T12:00:00Z");

  // The next start reads the same fit from the store.
  auto kept = fitter()->kept();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->fitted.size(), 3u);
  // Exact equality: the number must survive storage without rounding.
  EXPECT_EQ(kept->of("nyc", 2).bias, (*set)->of("nyc", 2).bias);
  EXPECT_EQ(kept->fitted_at, (*set)->fitted_at);
}

TEST_F(WeatherFitter, WithoutHistoryOrPastRunsNothingIsFittedAndTheDefaultsStand) {
  auto f = fitter();
  auto none = f->run_once();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("no daily history"), std::string::npos) << none.error();
  // With history in place the next run gets past the first refusal, so its error comes from the
  // service.
  history(400);
  runs->answers = false;
  auto unreachable = f->run_once();
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("no reply"), std::string::npos) << unreachable.error();
  // Neither failure may reach the callback or leave a set in the store for the next start to pick
  // up.
  EXPECT_EQ(published, 0);
  EXPECT_FALSE(f->kept());
}

}  // namespace
}  // namespace moonwake::engine::weather
