// The weather model without a network: climate days, settlement dates, the predictive
// distribution and each strike type's probability.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/scanners/weather/model.hpp"
#include "engine/scanners/weather/parameters_text.hpp"
#include "engine/scanners/weather/stations.hpp"

namespace moonwake::engine::weather {
namespace {

using namespace std::chrono;

Time at(std::string_view rfc3339) { return *parse_rfc3339(rfc3339); }
Day date(int y, unsigned m, unsigned d) { return Day{year{y}, month{m}, day{d}}; }

TEST(ClimateDay, RunsMidnightToMidnightLocalStandardTimeInEveryZoneAndSeason) {
  struct Case {
    std::string_view series;
    Day day;
    std::string_view start;  // UTC
  };
  const Case cases[] = {
      {"KXHIGHNY", date(2026, 1, 15), "2026-01-15T05:00:00Z"},
      {"KXHIGHNY", date(2026, 7, 4), "2026-07-04T05:00:00Z"},    // 01:00 daylight time, not midnight
      {"KXHIGHCHI", date(2026, 7, 4), "2026-07-04T06:00:00Z"},
      {"KXHIGHDEN", date(2026, 3, 8), "2026-03-08T07:00:00Z"},   // the day clocks go forward
      {"KXHIGHLAX", date(2026, 11, 1), "2026-11-01T08:00:00Z"},  // the day they go back
      {"KXHIGHTHOU", date(2026, 12, 19), "2026-12-19T06:00:00Z"},
  };
  for (const auto& c : cases) {
    const Station* s = station_for_series(c.series);
    ASSERT_NE(s, nullptr) << c.series;
    Window w = climate_day(*s, c.day);
    EXPECT_EQ(format_rfc3339(w.start), c.start) << c.series << " " << iso_date(c.day);
    EXPECT_EQ(w.end - w.start, hours(24));
    EXPECT_EQ(climate_day_of(*s, w.start), c.day);
    EXPECT_EQ(climate_day_of(*s, w.end - seconds(1)), c.day);
    EXPECT_EQ(climate_day_of(*s, w.end), Day{sys_days{c.day} + days(1)});
  }
  // 00:30 daylight time on 5 July in New York is still 4 July's climate day.
  const Station* ny = station_for_series("KXHIGHNY");
  EXPECT_EQ(climate_day_of(*ny, at("2026-07-05T04:30:00Z")), date(2026, 7, 4));
  EXPECT_EQ(lead_days(*ny, date(2026, 7, 5), at("2026-07-05T04:30:00Z")), 1);
}

TEST(SettlementDay, IsTheDateCodeAfterTheSeries) {
  struct Case {
    std::string_view ticker;
    std::optional<Day> day;
  };
  const Case cases[] = {
      {"KXHIGHNY-26DEC19", date(2026, 12, 19)},
      {"KXHIGHNY-26DEC19-B44.5", date(2026, 12, 19)},
      {"KXHIGHNY-26DEC19A-T40", date(2026, 12, 19)},
      {"KXHIGHNY-24JAN01-T60", date(2024, 1, 1)},
      {"KXHIGHNY-26FEB30", std::nullopt},
      {"KXHIGHNY-26XYZ19", std::nullopt},
      {"KXHIGHNYC-26DEC19", std::nullopt},
      {"KXHIGHNY-26DEC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settlement_day(c.ticker, "KXHIGHNY"), c.day) << c.ticker;
}

TEST(StationTable, HoldsTheSettlementStationsWithTheirRecords) {
  EXPECT_GE(stations().size(), 8u);
  for (const auto& s : stations()) {
    EXPECT_EQ(s.ghcn.size(), 11u) << s.series;
    EXPECT_EQ(s.ghcn.substr(0, 3), "USW") << s.series;
    EXPECT_EQ(station_by_key(s.key), &s);
    EXPECT_EQ(station_for_series(s.series), &s);
  }
  EXPECT_EQ(station_for_series("KXHIGHNY")->ghcn, "USW00094728");
  EXPECT_EQ(station_for_series("KXHIGHCHI")->icao, "KMDW");
  EXPECT_EQ(station_for_series("KXHIGHTHOU")->ghcn, "USW00012918");
}

// A forecast sure of its value: the continuous maximum within a hundredth of `mu`.
Predictive sure(double mu) { return Predictive{mu, 0.01, std::nullopt}; }

TEST(StrikeProbability, ReadsEachStrikeTypeWithTheWholeDegreeRounding) {
  struct Case {
    double mu;  // the settlement value is its rounding
    std::string_view type;
    std::optional<double> floor, cap;
    std::optional<double> p;
  };
  const Case cases[] = {
      {88.6, "less", std::nullopt, 89, 0.0},  // 89 is not less than 89
      {88.4, "less", std::nullopt, 89, 1.0},
      {88.6, "less_or_equal", std::nullopt, 89, 1.0},
      {89.6, "less_or_equal", std::nullopt, 89, 0.0},
      {88.6, "between", 89, 90, 1.0},
      {90.4, "between", 89, 90, 1.0},
      {90.6, "between", 89, 90, 0.0},
      {88.4, "between", 89, 90, 0.0},
      {96.4, "greater", 96, std::nullopt, 0.0},  // 96 is not greater than 96
      {96.6, "greater", 96, std::nullopt, 1.0},
      {95.6, "greater_or_equal", 96, std::nullopt, 1.0},
      {95.4, "greater_or_equal", 96, std::nullopt, 0.0},
      {90.0, "between", std::nullopt, 90, std::nullopt},
      {90.0, "greater", std::nullopt, 90, std::nullopt},
      {90.0, "functional", 89, 90, std::nullopt},
      {90.0, "custom", 89, 90, std::nullopt},
      {90.0, "structured", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = yes_probability(sure(c.mu), c.type, c.floor, c.cap);
    ASSERT_EQ(p.has_value(), c.p.has_value()) << c.type << " at " << c.mu;
    if (p) EXPECT_NEAR(*p, *c.p, 1e-9) << c.type << " at " << c.mu;
  }
}

// The six markets of a Houston event: T89, B89.5, B91.5, B93.5, B95.5, T96.
double event_sum(const Predictive& f) {
  double sum = *yes_probability(f, "less", std::nullopt, 89) + *yes_probability(f, "greater", 96, std::nullopt);
  for (double from : {89.0, 91.0, 93.0, 95.0}) sum += *yes_probability(f, "between", from, from + 1);
  return sum;
}

TEST(StrikeProbability, AnEventsSixMarketsSumToOne) {
  for (double mu : {80.0, 89.5, 92.2, 96.5, 104.0}) {
    for (double sigma : {0.8, 2.0, 3.5}) {
      EXPECT_NEAR(event_sum({mu, sigma, std::nullopt}), 1.0, 1e-12) << mu << " ± " << sigma;
      EXPECT_NEAR(event_sum({mu, sigma, 93.2}), 1.0, 1e-12) << mu << " ± " << sigma << " above 93.2";
    }
  }
  // A 2 °F bracket centred on the mean holds about 0.31 of a σ = 2.5 forecast.
  EXPECT_NEAR(*yes_probability({92.5, 2.5, std::nullopt}, "between", 92, 93), 0.31, 0.005);
}

TEST(StrikeProbability, TheSettlementDaysObservedMaximumIsAFloor) {
  // 90 °F already observed: nothing below it can settle, and what is left is renormalised.
  Predictive f{88.0, 2.5, 89.5};
  EXPECT_DOUBLE_EQ(*yes_probability(f, "less", std::nullopt, 89), 0.0);
  EXPECT_DOUBLE_EQ(*yes_probability(f, "between", 87, 88), 0.0);
  double untruncated = *yes_probability({88.0, 2.5, std::nullopt}, "between", 91, 92);
  EXPECT_GT(*yes_probability(f, "between", 91, 92), untruncated);
  EXPECT_NEAR(event_sum(f), 1.0, 1e-12);
  // A floor far above the forecast leaves the floor itself.
  Predictive beyond{70.0, 1.0, 95.5};
  EXPECT_NEAR(*yes_probability(beyond, "between", 95, 96), 1.0, 1e-9);
}

TEST(Predict, CorrectsTheHourlyMaximumAndKeepsTheClimatologysShareSmall) {
  const Parameters& p = default_parameters();
  std::vector<Input> inputs = {{"NWS", InputKind::ServicePeriodHigh, 44},
                               {"NWS hourly", InputKind::ServiceHourlyMax, 43},
                               {"Open-Meteo GFS", InputKind::ModelMax, 43},
                               {"Open-Meteo ECMWF", InputKind::ModelMax, 43},
                               {"ECMWF ENS (51)", InputKind::EnsembleMean, 43},
                               {"NOAA-Historical", InputKind::Climatology, 30}};
  Ensemble ens{51, 43, 1.5};
  auto f = predict(p, inputs, ens, 1, std::nullopt);
  ASSERT_TRUE(f);
  // The hourly maxima read a degree low: corrected, every live input says 44; the climatology
  // 14 °F below pulls μ by its share, 0.5 of 6 weights, about 1.2 °F.
  double live_mu = 44.0;
  EXPECT_NEAR(f->mu, (5.5 * live_mu + 0.5 * 30) / 6.0, 1e-9);
  EXPECT_LT(live_mu - f->mu, 1.3);
  EXPECT_NEAR(f->sigma, std::sqrt(4.0 + 1.5 * 1.5), 1e-9);  // σ² = c + s², wider than the ensemble
  EXPECT_FALSE(f->floor);

  // The spread grows with the lead; an observed maximum is a floor on the day itself only.
  auto today = predict(p, inputs, ens, 0, 45.0);
  auto later = predict(p, inputs, ens, 3, 45.0);
  ASSERT_TRUE(today && later);
  EXPECT_LT(today->sigma, f->sigma);
  EXPECT_LT(f->sigma, later->sigma);
  EXPECT_EQ(today->floor, 44.5);
  EXPECT_FALSE(later->floor);
  EXPECT_FALSE(predict(p, {}, std::nullopt, 1, std::nullopt));
}

TEST(Confidence, FallsAsTheSourcesDisagreeAndTheDayIsFarther) {
  std::vector<Input> agree = {{"a", InputKind::ModelMax, 50}, {"b", InputKind::ModelMax, 50.5},
                              {"c", InputKind::ModelMax, 49.5}};
  std::vector<Input> apart = {{"a", InputKind::ModelMax, 44}, {"b", InputKind::ModelMax, 50},
                              {"c", InputKind::ModelMax, 56}};
  EXPECT_GT(confidence(agree, 1), confidence(apart, 1));
  EXPECT_GT(confidence(agree, 0), confidence(agree, 1));
  EXPECT_GT(confidence(agree, 1), confidence(agree, 3));
  for (int lead = 0; lead < 5; ++lead) {
    EXPECT_GT(confidence(apart, lead), 0.0);
    EXPECT_LT(confidence(agree, lead), 1.0);
  }
}

TEST(ParameterSet, AStationsFittedLeadOrTheNearestBelowElseTheDefaults) {
  ParameterSet set{default_parameters(), {}, std::nullopt, 0, 0};
  Parameters one = default_parameters();
  one.bias = 1.5;
  Parameters two = default_parameters();
  two.bias = 2.5;
  set.fitted[{"nyc", 1}] = one;
  set.fitted[{"nyc", 2}] = two;
  EXPECT_EQ(set.of("nyc", 1).bias, 1.5);
  EXPECT_EQ(set.of("nyc", 2).bias, 2.5);
  EXPECT_EQ(set.of("nyc", 3).bias, 2.5);  // past the last fitted lead
  EXPECT_EQ(&set.of("nyc", 0), &set.defaults);
  EXPECT_EQ(&set.of("chi", 1), &set.defaults);
}

TEST(ParameterText, ReadsBackTheSameNumbers) {
  Parameters p = default_parameters();
  p.bias = -0.3125;
  p.spread_from = SpreadFrom::Inputs;
  p.inputs[static_cast<std::size_t>(InputKind::ModelMax)] = {0.7, 0.1};
  p.spread_intercept[2] = 5.0625;
  p.spread_slope = 0.45;
  auto back = parse_parameters(parameters_text(p));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->bias, p.bias);
  EXPECT_EQ(back->spread_from, SpreadFrom::Inputs);
  EXPECT_EQ(back->of(InputKind::ModelMax).weight, 0.7);
  EXPECT_EQ(back->of(InputKind::ModelMax).bias, 0.1);
  EXPECT_EQ(back->spread_intercept, p.spread_intercept);
  EXPECT_EQ(back->spread_slope, 0.45);
  EXPECT_FALSE(parse_parameters("[1]"));
  EXPECT_FALSE(parse_parameters("{\"spread_from\": \"members\"}"));
}

}  // namespace
}  // namespace moonwake::engine::weather
