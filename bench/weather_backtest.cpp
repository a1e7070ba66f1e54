// The weather back-test of a year for the station table's eight cities from history already in
// memory: each city's previous runs (four models, leads 1–3, the year and the window before it)
// and its daily TMAX since 1990, from the demo's simulated weather. Reports the wall time of the
// walk (fits, forecasts, scores and baselines of every city, lead and day) and of building the
// histories, median and worst over the runs. Goal: ≤ 5 s for the walk.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/backtest/weather.hpp"
#include "engine/demo/weather_world.hpp"

using namespace std::chrono;
namespace bt = moonwake::engine::backtest;
namespace ew = moonwake::engine::weather;
namespace sw = moonwake::engine::sources::weather;
namespace demo = moonwake::engine::demo;

namespace {

ew::Day plus(ew::Day d, int n) { return ew::Day{sys_days{d} + days(n)}; }

bt::CityHistory simulated(const demo::WeatherWorld& world, const ew::Station& s, ew::Day first, ew::Day last) {
  bt::CityHistory city;
  city.station = &s;
  const demo::Source sources[] = {demo::Source::Gfs, demo::Source::Ecmwf, demo::Source::Icon, demo::Source::Gem};
  const auto models = sw::default_models();
  for (std::size_t m = 0; m < models.size(); ++m) {
    for (int lead = 1; lead <= 3; ++lead) {
      sw::PreviousRunSeries series{models[m].id, lead, {}, {}};
      for (moonwake::Time t{sys_days{first}}; t < moonwake::Time{sys_days{last} + days(1)}; t += hours(1)) {
        moonwake::Time run = demo::WeatherWorld::run_of(sources[m], t - hours(24 * lead));
        series.times.push_back(t);
        series.temperature_f.push_back(std::round(world.forecast_temperature(sources[m], s, t, run) * 10) / 10);
      }
      city.runs.push_back(std::move(series));
    }
  }
  for (ew::Day d = demo::WeatherWorld::history_start; sys_days{d} <= sys_days{last}; d = plus(d, 1)) {
    if (auto h = world.history(s, d); h && h->tmax_f) city.daily.push_back({ew::iso_date(d), *h->tmax_f, std::nullopt});
  }
  return city;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bt::WeatherBacktestOptions options;
  options.from = ew::Day{year{2025}, January, day{1}};
  options.to = ew::Day{year{2025}, December, day{31}};
  auto [first, last] = bt::previous_runs_span(options);

  demo::WeatherWorld world(42);
  auto made = steady_clock::now();
  std::vector<bt::CityHistory> cities;
  for (const auto& s : ew::stations()) cities.push_back(simulated(world, s, first, last));
  double build_s = duration<double>(steady_clock::now() - made).count();

  std::vector<double> times;
  bt::WeatherReport report;
  for (int i = 0; i < runs; ++i) {
    auto start = steady_clock::now();
    report = bt::run_weather_backtest(options, cities);
    times.push_back(duration<double>(steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2], worst = times.back();
  std::printf("cities %zu, days %zu (city × lead × day), histories built in %.2f s\n", cities.size(),
              report.overall.days, build_s);
  std::printf("walk: median %.2f s, worst %.2f s over %d runs\n", median, worst, runs);
  std::printf("overall: mae %.3f crps %.3f coverage_80 %.3f brier %.4f log_loss %.4f\n", report.overall.mae,
              report.overall.crps, report.overall.coverage_80, report.overall.brier, report.overall.log_loss);
  return worst <= 5.0 ? 0 : 3;
}
