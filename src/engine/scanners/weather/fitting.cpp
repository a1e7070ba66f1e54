/*
 * Searches for the few model numbers that give the lowest mean CRPS over a set of past days. `fit`
 * checks the cases, lists the tunable numbers as pointers into its own copy of the parameters, and
 * hands NLopt an objective that writes each trial vector through those pointers and scores every
 * case again. The search and `mean_crps` share one scoring loop but treat days without a forecast
 * differently: a finite penalty steers the search, while the reported mean becomes infinite.
 */
#include "engine/scanners/weather/fitting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlopt.h>

#include "engine/scanners/weather/scores.hpp"

namespace moonwake::engine::weather {

namespace {

// What a case the parameters cannot forecast (every weight of its inputs at zero) costs the
// optimiser: far above any CRPS in °F, yet finite so the optimiser's model of the surface holds.
constexpr double unforecastable = 1e4;

struct Scored {
  double sum = 0;
  std::size_t missing = 0;
};

// No observed maximum is passed to `predict`, so the forecast has no floor and its mu and sigma
// describe it fully, which is all `crps_normal` is given.
Scored score(const Parameters& p, std::span<const TrainingCase> cases) {
  Scored s;
  for (const auto& c : cases) {
    auto f = predict(p, c.inputs, c.ensemble, c.lead_days, std::nullopt);
    if (!f) {
      ++s.missing;
      continue;
    }
    s.sum += crps_normal(f->mu, f->sigma, c.truth);
  }
  return s;
}

// Where each free parameter lives in `Parameters`, with its bounds and first step.
struct Free {
  double* slot;
  double lower;
  double upper;
  double step;
};

// The slots in `free` point into `p` of the same object, so a copied or moved Problem would still
// write to the old one. The order of `free` is the order of the optimiser's vector.
struct Problem {
  Parameters p;
  std::vector<Free> free;
  std::span<const TrainingCase> cases;

  void write(const double* x) {
    for (std::size_t i = 0; i < free.size(); ++i) *free[i].slot = x[i];
  }
};

// With 40 cases, one of them missing and a sum of 60, this returns (60 + 10000) / 40 = 251.5.
double objective(unsigned n, const double* x, double* gradient, void* data) {
  (void)n;
  (void)gradient;  // derivative-free: never asked for
  auto* problem = static_cast<Problem*>(data);
  problem->write(x);
  Scored s = score(problem->p, problem->cases);
  return (s.sum + unforecastable * static_cast<double>(s.missing)) / static_cast<double>(problem->cases.size());
}

// Clamps as `predict` does, so the intercept being fitted is the one the forecasts read: with four
// intercepts, lead 7 uses index 3.
std::size_t lead_index(const Parameters& p, int lead_days) {
  return static_cast<std::size_t>(std::clamp(lead_days, 0, static_cast<int>(p.spread_intercept.size()) - 1));
}

}  // namespace

double mean_crps(const Parameters& p, std::span<const TrainingCase> cases) {
  if (cases.empty()) return std::numeric_limits<double>::quiet_NaN();
  Scored s = score(p, cases);
  if (s.missing > 0) return std::numeric_limits<double>::infinity();
  return s.sum / static_cast<double>(cases.size());
}

Expected<Fit, std::string> fit(const Parameters& start, std::span<const TrainingCase> cases,
                               const FitOptions& options) {
  if (cases.empty() || cases.size() < options.least_cases)
    return unexpected("too few days to fit: " + std::to_string(cases.size()) + " of at least " +
                      std::to_string(std::max<std::size_t>(options.least_cases, 1)));
  const int lead = cases.front().lead_days;
  for (const auto& c : cases)
    if (c.lead_days != lead)
      return unexpected("the days to fit mix leads " + std::to_string(lead) + " and " + std::to_string(c.lead_days) +
                        ": fit each lead on its own");

  // The weight of a kind no case contains would not change the objective, so it stays out of the
  // search.
  std::array<bool, input_kinds> present{};
  for (const auto& c : cases)
    for (const auto& in : c.inputs)
      if (in.kind != InputKind::Climatology) present[static_cast<std::size_t>(in.kind)] = true;

  Problem problem{start, {}, cases};
  Parameters& p = problem.p;
  for (std::size_t k = 0; k < input_kinds; ++k)
    if (present[k]) problem.free.push_back({&p.inputs[k].weight, 0.0, 10.0, 0.25});
  problem.free.push_back({&p.bias, -10.0, 10.0, 0.5});
  problem.free.push_back({&p.spread_intercept[lead_index(p, lead)], 0.01, 100.0, 1.0});
  problem.free.push_back({&p.spread_slope, 0.0, 10.0, 0.25});

  const auto n = static_cast<unsigned>(problem.free.size());
  std::vector<double> x(n), lower(n), upper(n), step(n);
  for (unsigned i = 0; i < n; ++i) {
    const Free& f = problem.free[i];
    lower[i] = f.lower;
    upper[i] = f.upper;
    x[i] = std::isfinite(*f.slot) ? std::clamp(*f.slot, f.lower, f.upper) : f.lower;
    // The first step must keep inside the bounds on at least one side.
    step[i] = std::min(f.step, std::max(f.upper - x[i], x[i] - f.lower));
  }
  problem.write(x.data());

  Fit out;
  out.cases = cases.size();
  out.crps_before = mean_crps(start, cases);

  nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, n);
  if (!opt) return unexpected(std::string("the optimiser could not be created"));
  nlopt_set_lower_bounds(opt, lower.data());
  nlopt_set_upper_bounds(opt, upper.data());
  nlopt_set_initial_step(opt, step.data());
  nlopt_set_min_objective(opt, objective, &problem);
  nlopt_set_xtol_rel(opt, 1e-7);
  nlopt_set_ftol_rel(opt, 1e-12);
  // NLopt reads a limit of zero or less as no limit, hence the minimum of 1. Reaching the limit is
  // a success code, so the best point so far is accepted.
  nlopt_set_maxeval(opt, std::max(options.max_evaluations, 1));
  double best = 0;
  nlopt_result result = nlopt_optimize(opt, x.data(), &best);
  nlopt_destroy(opt);
  // Rounding stopping the search still leaves its best point, which is what x holds.
  if (result < 0 && result != NLOPT_ROUNDOFF_LIMITED)
    return unexpected("the optimiser failed (" + std::string(nlopt_result_to_string(result)) + ")");

  // The last trial written to `p` need not be the best one, so the best point is written again
  // before the copy.
  problem.write(x.data());
  out.parameters = p;
  // Scored afresh because `best` may include the penalty for missing cases.
  out.crps_after = mean_crps(out.parameters, cases);
  if (!std::isfinite(out.crps_after))
    return unexpected(std::string("the fitted parameters cannot forecast every day"));
  return out;
}

}  // namespace moonwake::engine::weather
