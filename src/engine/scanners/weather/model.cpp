#include "engine/scanners/weather/model.hpp"

#include <algorithm>
#include <cmath>

namespace moonwake::engine::weather {

namespace {

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The standard deviation of the live inputs (the climatology left out); none with fewer than two.
std::optional<double> live_spread(const std::vector<Input>& inputs) {
  double n = 0, mean = 0, m2 = 0;
  for (const auto& in : inputs) {
    if (in.kind == InputKind::Climatology || !std::isfinite(in.value)) continue;
    n += 1;
    double delta = in.value - mean;
    mean += delta / n;
    m2 += delta * (in.value - mean);
  }
  if (n < 2) return std::nullopt;
  return std::sqrt(m2 / (n - 1));
}

Parameters make_defaults() {
  Parameters p;
  p.inputs[static_cast<std::size_t>(InputKind::ServicePeriodHigh)] = {1.0, 0.0};
  p.inputs[static_cast<std::size_t>(InputKind::ServiceHourlyMax)] = {1.0, 1.0};
  p.inputs[static_cast<std::size_t>(InputKind::ModelMax)] = {1.0, 1.0};
  p.inputs[static_cast<std::size_t>(InputKind::EnsembleMean)] = {1.5, 1.0};
  p.inputs[static_cast<std::size_t>(InputKind::Climatology)] = {0.5, 0.0};
  p.spread_intercept = {1.2 * 1.2, 2.0 * 2.0, 2.6 * 2.6, 3.2 * 3.2};
  p.spread_slope = 1.0;
  return p;
}

}  // namespace

const Parameters& ParameterSet::of(std::string_view city_key, int lead_days) const {
  const Parameters* best = nullptr;
  int best_lead = -1;
  for (const auto& [key, p] : fitted) {
    if (key.first != city_key) continue;
    if (key.second == lead_days) return p;
    // A lead past the fitted ones takes the farthest fitted below it.
    if (key.second < lead_days && key.second > best_lead) {
      best = &p;
      best_lead = key.second;
    }
  }
  return best ? *best : defaults;
}

const Parameters& default_parameters() {
  static const Parameters p = make_defaults();
  return p;
}

double Predictive::cdf(double x) const {
  double raw = normal_cdf((x - mu) / sigma);
  if (!floor) return raw;
  if (x <= *floor) return 0;
  double below = normal_cdf((*floor - mu) / sigma);
  // A floor far in the upper tail leaves nothing above it to renormalise: the maximum is the floor.
  if (below >= 1 - 1e-12) return 1;
  return (raw - below) / (1 - below);
}

std::vector<double> weights(const Parameters& p, const std::vector<Input>& inputs) {
  std::vector<double> out;
  out.reserve(inputs.size());
  for (const auto& in : inputs) out.push_back(p.of(in.kind).weight);
  return out;
}

std::optional<Predictive> predict(const Parameters& p, const std::vector<Input>& inputs,
                                  const std::optional<Ensemble>& ensemble, int lead_days,
                                  std::optional<double> observed_max) {
  double total = 0;
  double sum = 0;
  for (const auto& in : inputs) {
    const InputParameters& ip = p.of(in.kind);
    if (!std::isfinite(in.value) || ip.weight <= 0) continue;
    total += ip.weight;
    sum += ip.weight * (in.value + ip.bias);
  }
  if (total <= 0) return std::nullopt;
  Predictive f;
  f.mu = sum / total + p.bias;
  double s = p.default_ensemble_spread;
  if (p.spread_from == SpreadFrom::Ensemble && ensemble && ensemble->members > 1) {
    s = ensemble->spread;
  } else if (p.spread_from == SpreadFrom::Inputs) {
    if (auto live = live_spread(inputs)) s = *live;
  }
  std::size_t lead = static_cast<std::size_t>(std::clamp(lead_days, 0, static_cast<int>(p.spread_intercept.size()) - 1));
  f.sigma = std::max(p.min_sigma, std::sqrt(p.spread_intercept[lead] + p.spread_slope * s * s));
  // Hourly reports carry tenths of a °C, so the reported maximum can sit a fraction of a degree
  // above the value the climate report keeps: the floor is taken half a degree lower.
  if (lead_days == 0 && observed_max && std::isfinite(*observed_max)) f.floor = *observed_max - 0.5;
  return f;
}

std::optional<double> yes_probability(const Predictive& f, std::string_view strike_type,
                                      std::optional<double> floor_strike, std::optional<double> cap_strike) {
  // The settlement value V is a whole degree: V ≤ n is the continuous maximum below n + 0.5.
  auto at_most = [&](double n) { return f.cdf(n + 0.5); };
  double p = 0;
  if (strike_type == "less") {
    if (!cap_strike) return std::nullopt;
    p = at_most(std::ceil(*cap_strike) - 1);  // V < cap
  } else if (strike_type == "less_or_equal") {
    if (!cap_strike) return std::nullopt;
    p = at_most(std::floor(*cap_strike));  // V ≤ cap
  } else if (strike_type == "greater") {
    if (!floor_strike) return std::nullopt;
    p = 1 - at_most(std::floor(*floor_strike));  // V > floor
  } else if (strike_type == "greater_or_equal") {
    if (!floor_strike) return std::nullopt;
    p = 1 - at_most(std::ceil(*floor_strike) - 1);  // V ≥ floor
  } else if (strike_type == "between") {
    if (!floor_strike || !cap_strike) return std::nullopt;
    p = at_most(std::floor(*cap_strike)) - at_most(std::ceil(*floor_strike) - 1);  // floor ≤ V ≤ cap
  } else {
    return std::nullopt;
  }
  return std::clamp(p, 0.0, 1.0);
}

double confidence(const std::vector<Input>& inputs, int lead_days) {
  double spread = live_spread(inputs).value_or(3.0);
  double agreement = std::exp(-spread / 3.0);
  static constexpr std::array<double, 4> by_lead = {0.95, 0.85, 0.75, 0.65};
  double near = by_lead[static_cast<std::size_t>(std::clamp(lead_days, 0, 3))];
  return std::clamp(near * (0.5 + 0.5 * agreement), 0.05, 0.99);
}

}  // namespace moonwake::engine::weather
