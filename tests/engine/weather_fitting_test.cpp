// Fitting the weather model on a synthetic history whose bias and spread are known.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scanners/weather/fitting.hpp"

namespace moonwake::engine::weather {
namespace {

// Two live inputs and the climatology; the truth is 0.8·x1 + 0.2·x2 + 1.5 with errors of
// N(0, 2²), so a fit should find the bias 1.5, σ of 2 and x1 weighing four times x2.
std::vector<TrainingCase> history(std::size_t days, int lead = 1, std::uint64_t seed = 42) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> season(0, 12), apart(0, 3), error(0, 2.0);
  std::vector<TrainingCase> out;
  for (std::size_t i = 0; i < days; ++i) {
    double x1 = 60 + season(rng);
    double x2 = x1 + apart(rng);
    TrainingCase c;
    c.inputs = {{"Open-Meteo GFS", InputKind::ModelMax, x1},
                {"Open-Meteo ECMWF ensemble", InputKind::EnsembleMean, x2}};
    c.lead_days = lead;
    c.truth = 0.8 * x1 + 0.2 * x2 + 1.5 + error(rng);
    out.push_back(std::move(c));
  }
  return out;
}

// The defaults without the inputs' own biases, which would otherwise take part of the 1.5.
Parameters unbiased_start(SpreadFrom from) {
  Parameters p = default_parameters();
  for (auto& in : p.inputs) in.bias = 0;
  p.spread_from = from;
  return p;
}

double mean_sigma(const Parameters& p, const std::vector<TrainingCase>& cases) {
  double sum = 0;
  for (const auto& c : cases) sum += predict(p, c.inputs, c.ensemble, c.lead_days, std::nullopt)->sigma;
  return sum / static_cast<double>(cases.size());
}

TEST(WeatherFit, RecoversAKnownBiasSpreadAndWeights) {
  const auto cases = history(200);
  for (SpreadFrom from : {SpreadFrom::Ensemble, SpreadFrom::Inputs}) {
    SCOPED_TRACE(from == SpreadFrom::Ensemble ? "spread from the ensemble" : "spread from the inputs");
    Parameters start = unbiased_start(from);
    auto r = fit(start, cases);
    ASSERT_TRUE(r) << r.error();
    const Parameters& p = r->parameters;
    EXPECT_EQ(r->cases, 200u);
    EXPECT_NEAR(p.bias, 1.5, 0.5);
    EXPECT_NEAR(mean_sigma(p, cases), 2.0, 0.4);
    double w1 = p.of(InputKind::ModelMax).weight, w2 = p.of(InputKind::EnsembleMean).weight;
    EXPECT_NEAR(w1 / (w1 + w2), 0.8, 0.1);
    EXPECT_LT(r->crps_after, r->crps_before);
    EXPECT_DOUBLE_EQ(r->crps_before, mean_crps(start, cases));
    EXPECT_DOUBLE_EQ(r->crps_after, mean_crps(p, cases));
    // A calibrated normal's mean CRPS is 0.564σ.
    EXPECT_NEAR(r->crps_after, 0.564 * 2.0, 0.2);

    // What it does not fit stays as it started: the climatology, kinds absent from the days,
    // other leads' intercepts, the spread's source.
    EXPECT_EQ(p.of(InputKind::Climatology).weight, start.of(InputKind::Climatology).weight);
    EXPECT_EQ(p.of(InputKind::ServicePeriodHigh).weight, start.of(InputKind::ServicePeriodHigh).weight);
    EXPECT_EQ(p.of(InputKind::ModelMax).bias, 0);
    EXPECT_EQ(p.spread_intercept[0], start.spread_intercept[0]);
    EXPECT_EQ(p.spread_intercept[2], start.spread_intercept[2]);
    EXPECT_EQ(p.spread_from, from);
  }
}

TEST(WeatherFit, FitsTheInterceptOfTheDaysLead) {
  const auto cases = history(120, 3);
  Parameters start = unbiased_start(SpreadFrom::Ensemble);
  start.spread_intercept = {1, 1, 1, 1};
  auto r = fit(start, cases);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->parameters.spread_intercept[3], 1);
  for (std::size_t lead = 0; lead < 3; ++lead) EXPECT_EQ(r->parameters.spread_intercept[lead], 1) << lead;
}

TEST(WeatherFit, IsDeterministic) {
  const auto cases = history(200);
  Parameters start = unbiased_start(SpreadFrom::Inputs);
  auto a = fit(start, cases);
  auto b = fit(start, cases);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parameters.bias, b->parameters.bias);
  EXPECT_EQ(a->parameters.spread_slope, b->parameters.spread_slope);
  EXPECT_EQ(a->parameters.spread_intercept, b->parameters.spread_intercept);
  for (std::size_t k = 0; k < input_kinds; ++k) EXPECT_EQ(a->parameters.inputs[k].weight, b->parameters.inputs[k].weight);
  EXPECT_EQ(a->crps_after, b->crps_after);
}

TEST(WeatherFit, RefusesTooFewDaysAndMixedLeads) {
  const Parameters& start = default_parameters();
  auto few = history(19);
  auto r = fit(start, few);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("too few"), std::string::npos) << r.error();
  EXPECT_FALSE(fit(start, std::vector<TrainingCase>{}, FitOptions{.least_cases = 0}));
  EXPECT_TRUE(fit(start, few, FitOptions{.least_cases = 19}));

  auto mixed = history(40);
  mixed[17].lead_days = 2;
  auto m = fit(start, mixed);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("lead"), std::string::npos) << m.error();
}

}  // namespace
}  // namespace moonwake::engine::weather
