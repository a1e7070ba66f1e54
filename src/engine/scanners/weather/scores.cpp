#include "engine/scanners/weather/scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <random>

namespace moonwake::engine::weather {

namespace {

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }
double normal_pdf(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2 * std::numbers::pi); }

// Into [0, 1]: a NaN is left for the caller to skip.
std::size_t bin_of(double x, int bins) {
  double clamped = std::clamp(x, 0.0, 1.0);
  auto i = static_cast<std::size_t>(clamped * bins);
  return std::min(i, static_cast<std::size_t>(bins - 1));
}

// A uniform index below n from the generator alone: the standard distributions may differ
// between libraries, and the interval must not.
std::size_t draw_below(std::mt19937_64& rng, std::size_t n) {
  const std::uint64_t range = n;
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
  std::uint64_t x;
  do x = rng();
  while (x >= limit);
  return static_cast<std::size_t>(x % range);
}

// Floor division (block_days > 0), so that the days before the epoch group as those after it do.
long long block_of(int day, int block_days) {
  long long q = day / block_days;
  if (day % block_days != 0 && day < 0) --q;
  return q;
}

}  // namespace

double crps_normal(double mu, double sigma, double y) {
  // A point forecast's CRPS is its absolute error, the limit as σ → 0.
  if (!(sigma > 0)) return std::abs(y - mu);
  double z = (y - mu) / sigma;
  return sigma * (z * (2 * normal_cdf(z) - 1) + 2 * normal_pdf(z) - 1 / std::sqrt(std::numbers::pi));
}

double pit_normal(double mu, double sigma, double y) {
  if (!(sigma > 0)) return y < mu ? 0.0 : 1.0;
  return normal_cdf((y - mu) / sigma);
}

bool covered(double mu, double sigma, double y, double share) {
  // Inside the central interval is the PIT within share/2 of the median; the ends count as
  // inside, with a little slack for the rounding of Φ at them.
  double pit = pit_normal(mu, sigma, y);
  return std::abs(pit - 0.5) <= share / 2 + 1e-12;
}

double brier(double p, bool happened) {
  double o = happened ? 1.0 : 0.0;
  return (p - o) * (p - o);
}

double log_loss(double p, bool happened) {
  double q = std::clamp(p, 1e-6, 1 - 1e-6);
  return -std::log(happened ? q : 1 - q);
}

std::vector<double> pit_histogram(std::span<const double> pits, int bins) {
  if (bins <= 0) return {};
  std::vector<double> shares(static_cast<std::size_t>(bins), 0.0);
  std::size_t n = 0;
  for (double p : pits) {
    if (!std::isfinite(p)) continue;
    shares[bin_of(p, bins)] += 1;
    ++n;
  }
  // Without values every share stays 0 rather than dividing by nothing.
  if (n > 0)
    for (double& s : shares) s /= static_cast<double>(n);
  return shares;
}

std::vector<ReliabilityBin> reliability(std::span<const double> predicted, std::span<const bool> happened, int bins) {
  if (bins <= 0) return {};
  std::vector<ReliabilityBin> out(static_cast<std::size_t>(bins));
  std::vector<double> sum_p(out.size(), 0.0), sum_o(out.size(), 0.0);
  std::size_t n = std::min(predicted.size(), happened.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(predicted[i])) continue;
    std::size_t b = bin_of(predicted[i], bins);
    sum_p[b] += predicted[i];
    sum_o[b] += happened[i] ? 1.0 : 0.0;
    ++out[b].count;
  }
  for (std::size_t b = 0; b < out.size(); ++b) {
    if (out[b].count == 0) {
      out[b].mean_predicted = (static_cast<double>(b) + 0.5) / bins;
      continue;
    }
    out[b].mean_predicted = sum_p[b] / static_cast<double>(out[b].count);
    out[b].observed = sum_o[b] / static_cast<double>(out[b].count);
  }
  return out;
}

std::optional<PairedDifference> block_bootstrap(std::span<const int> day, std::span<const double> difference,
                                                int block_days, int resamples, std::uint64_t seed, double level) {
  std::size_t n = std::min(day.size(), difference.size());
  if (n == 0) return std::nullopt;
  if (block_days < 1) block_days = 1;

  PairedDifference out;
  out.events = n;
  out.level = level;
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += difference[i];
  out.mean = total / static_cast<double>(n);

  // Each block's events, the blocks in day order and the events in the order given.
  std::map<long long, std::vector<double>> by_block;
  for (std::size_t i = 0; i < n; ++i) by_block[block_of(day[i], block_days)].push_back(difference[i]);
  std::vector<std::pair<double, std::size_t>> blocks;  // (sum, count)
  blocks.reserve(by_block.size());
  for (const auto& [_, values] : by_block) {
    double s = 0;
    for (double v : values) s += v;
    blocks.emplace_back(s, values.size());
  }
  out.blocks = blocks.size();

  if (resamples < 1) {
    out.low = out.high = out.mean;
    return out;
  }
  std::mt19937_64 rng(seed);
  std::vector<double> means;
  means.reserve(static_cast<std::size_t>(resamples));
  for (int r = 0; r < resamples; ++r) {
    double sum = 0;
    std::size_t drawn = 0;
    // The last block drawn may overshoot n: the mean is over everything drawn.
    while (drawn < n) {
      const auto& [s, count] = blocks[draw_below(rng, blocks.size())];
      sum += s;
      drawn += count;
    }
    means.push_back(sum / static_cast<double>(drawn));
  }
  std::sort(means.begin(), means.end());

  // Nearest-rank percentiles: the lower end is the ⌈α·R⌉-th smallest mean, the upper the
  // ⌈(1 − α)·R⌉-th, α = (1 − level)/2 (the slack keeps 0.05·2000 at 100 despite rounding).
  double alpha = std::clamp((1 - level) / 2, 0.0, 0.5);
  auto rank = [&](double q) {
    auto k = static_cast<long long>(std::ceil(q * resamples - 1e-9));
    return static_cast<std::size_t>(std::clamp<long long>(k - 1, 0, resamples - 1));
  };
  out.low = means[rank(alpha)];
  out.high = means[rank(1 - alpha)];
  return out;
}

std::vector<LayoutMarket> six_market_layout(double center) {
  double a = std::round(center) - 4;
  std::vector<LayoutMarket> out;
  out.reserve(6);
  out.push_back({"less", std::nullopt, a});
  for (int i = 0; i < 4; ++i) out.push_back({"between", a + 2 * i, a + 2 * i + 1});
  out.push_back({"greater", a + 7, std::nullopt});
  return out;
}

bool settles_yes(const LayoutMarket& market, double v) {
  const auto& type = market.strike_type;
  const auto& lo = market.floor_strike;
  const auto& hi = market.cap_strike;
  if (type == "less") return hi && v < *hi;
  if (type == "less_or_equal") return hi && v <= *hi;
  if (type == "greater") return lo && v > *lo;
  if (type == "greater_or_equal") return lo && v >= *lo;
  if (type == "between") return lo && hi && v >= *lo && v <= *hi;
  return false;
}

}  // namespace moonwake::engine::weather
