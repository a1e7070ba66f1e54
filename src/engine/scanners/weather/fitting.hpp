// Fitting the weather model's parameters from history by minimum CRPS, as ensemble model output
// statistics are fitted: for one station and lead, over a window of past days whose settlement
// value is known, the live inputs' weights, the bias and the spread's intercept and slope that
// give the lowest mean CRPS. The climatology keeps its weight.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/scanners/weather/model.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine::weather {

// One past day: what the model would have been given, and what the day's high was.
struct TrainingCase {
  std::vector<Input> inputs;
  std::optional<Ensemble> ensemble;  // none: the spread is that of the live inputs
  int lead_days = 1;
  double truth = 0;  // the settlement value, °F
};

struct FitOptions {
  std::size_t least_cases = 20;  // fewer: no fit, the starting parameters stand
  int max_evaluations = 2000;
};

struct Fit {
  Parameters parameters;  // the starting parameters with the fitted ones written in
  std::size_t cases = 0;
  double crps_before = 0;  // mean CRPS of the starting parameters over the cases
  double crps_after = 0;
};

// Fits the weights of the live input kinds present in the cases (each ≥ 0), the bias and the
// spread's intercept (for the cases' lead) and slope (each ≥ 0) from `start`, with a
// derivative-free bounded local optimiser; deterministic for the same cases. Fails with fewer
// than `least_cases` cases, or when the optimiser does.
Expected<Fit, std::string> fit(const Parameters& start, std::span<const TrainingCase> cases,
                               const FitOptions& options = {});

// The mean CRPS of the model with `p` over the cases.
double mean_crps(const Parameters& p, std::span<const TrainingCase> cases);

}  // namespace moonwake::engine::weather
