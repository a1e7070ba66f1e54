/*
 * Finds the tradable price nearest a given one by asking each stretch of the grid for its best
 * candidate and keeping the closest; the membership test is a round trip through the same search.
 */
#include "exchange/grid.hpp"

#include <algorithm>
#include <vector>

namespace moonwake::exchange {

namespace {

const std::vector<PriceRange>& whole_cents() {
  static const std::vector<PriceRange> grid = {{Dollars{0}, one_dollar, Dollars::from_cents(1)}};
  return grid;
}

}  // namespace

std::optional<Dollars> on_grid(const Market& market, Dollars price, Rounding toward) {
  const auto& ranges = market.price_ranges && !market.price_ranges->empty() ? *market.price_ranges : whole_cents();
  // Nothing at or beyond $0 and $1 trades, so the search starts inside them.
  Dollars p = std::clamp(price, Dollars{1}, one_dollar - Dollars{1});
  std::optional<Dollars> best;
  for (const auto& r : ranges) {
    if (r.step.micros <= 0 || r.end < r.start) continue;  // not a grid: it offers no price
    if (toward == Rounding::Down) {
      if (p < r.start) continue;
      Dollars q = r.start + Dollars{(std::min(p, r.end) - r.start).micros / r.step.micros * r.step.micros};
      if (q.micros <= 0) continue;
      if (!best || q > *best) best = q;
    } else {
      if (p > r.end) continue;
      // Rounds the step count up: $0.563 on whole cents gives (563000 + 9999) / 10000 = 57 steps,
      // so $0.57.
      std::int64_t steps = ((std::max(p, r.start) - r.start).micros + r.step.micros - 1) / r.step.micros;
      Dollars q = r.start + Dollars{steps * r.step.micros};
      // When a stretch is not a whole number of steps, the last one can overshoot `end`; another
      // stretch may still offer a price.
      if (q > r.end || q >= one_dollar) continue;
      if (!best || q < *best) best = q;
    }
  }
  return best;
}

bool is_on_grid(const Market& market, Dollars price) {
  return price.micros > 0 && price < one_dollar && on_grid(market, price, Rounding::Down) == price;
}

}  // namespace moonwake::exchange
