#include "engine/demo/sample_scanners.hpp"

#include <algorithm>
#include <cmath>

#include "engine/demo/weather_demo.hpp"
#include "shared/categories.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::demo {

paper::LocalOptions exchange_options(std::uint64_t seed, exchange::VerifyingKey key) {
  paper::LocalOptions o;
  o.key = std::move(key);
  o.exchange.seed = seed;
  o.exchange.settlement_delay = std::chrono::seconds(20);
  // A few cents over a market's life: a signal is still good a minute after it is made.
  o.exchange.pull_per_second = 0.0005;
  o.exchange.noise_per_root_second = 0.001;
  o.world.seed = seed;
  o.world.shortest = std::chrono::minutes(4);
  o.world.longest = std::chrono::minutes(15);
  // Wide enough that the sample scanners find edges above the usual minimum.
  o.world.mispricing = 3.0;
  // The weather events follow the simulated weather that the data services' stand-ins serve.
  o.world.weather = paper_weather(demo_weather(seed));
  return o;
}

bool SamplePace::take(std::size_t scanner, bool has_one) {
  std::lock_guard lock(mutex);
  auto now = std::chrono::steady_clock::now();
  auto& me = scanners[scanner];
  me.seen = now;
  if (burst == 0 && last && now - *last < every) return false;
  // The turn is the one that offered least lately, among those the loop still runs (a category
  // switched off stops calling and drops out).
  const Scanner* turn = nullptr;
  for (const auto& [index, s] : scanners) {
    if (now - *s.seen > 2 * every + std::chrono::seconds(10)) continue;
    if (!turn || s.offered < turn->offered) turn = &s;
  }
  if (turn != &me) return false;
  me.offered = now;  // a turn without a trade to offer passes on
  if (!has_one) return false;
  if (burst > 0) --burst;
  last = now;
  return true;
}

scanners::ScanResult SampleScanner::scan(const scanners::ScanInput& input) {
  const std::vector<exchange::Market>& open = input.open;
  std::normal_distribution<double> blur(0.0, 0.03);
  std::optional<scanners::Candidate> best;
  // The usual minimum edge: an offer below it would only be refused.
  double best_edge = store::default_config().min_edge;
  for (const auto& m : open) {
    if (m.status != "active" || offered_.count(m.ticker)) continue;
    auto truth = oracle_(m.ticker);
    if (!truth) continue;
    double yes = std::clamp(*truth + blur(rng_), 0.01, 0.99);
    for (Side side : {Side::Yes, Side::No}) {
      auto ask = side == Side::Yes ? m.yes_ask_dollars : m.no_ask_dollars;
      if (!ask) continue;
      double p = side == Side::Yes ? yes : 1 - yes;
      double edge = p - ask->to_double();
      if (edge <= best_edge) continue;
      best_edge = edge;
      scanners::Candidate c;
      c.ticker = m.ticker;
      c.side = side;
      c.probability = std::round(p * 100) / 100;
      c.confidence = std::round(std::uniform_real_distribution<double>(0.55, 0.9)(rng_) * 100) / 100;
      c.reasoning = "Sample model (demo): " + std::to_string(static_cast<int>(std::lround(p * 100))) + "% for " +
                    (side == Side::Yes ? "YES" : "NO") + " against an ask of " +
                    std::to_string(static_cast<int>(std::lround(ask->to_double() * 100))) + "¢.";
      best = std::move(c);
    }
  }
  if (!pace_->take(index_, best.has_value())) return {};
  offered_.insert(best->ticker);
  return {{*best}, std::nullopt, std::nullopt};
}

std::vector<std::unique_ptr<scanners::Scanner>> sample_scanners(SampleScanner::Oracle oracle, std::uint64_t seed) {
  auto pace = std::make_shared<SamplePace>();
  std::vector<std::unique_ptr<scanners::Scanner>> out;
  auto rows = categories::all();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Weather's signals are the weather scanner's, from the data services' stand-ins: no
    // sample model reads the paper world's weather.
    if (rows[i].category == MarketCategory::Weather) continue;
    out.push_back(std::make_unique<SampleScanner>(rows[i].category, i, oracle, pace, seed + i));
  }
  return out;
}

}  // namespace moonwake::engine::demo
