// A year of the weather archive: 20 cities at a 15-minute cycle, two open settlement days per
// city with six markets each and seven live sources per day, written scan by scan through the
// scanner's own statements, each scan in one transaction. Prints the store's size afterwards.
//
// How often the record changes decides its size, since rows are kept only when they change. The
// default follows the services: the weather service's readings (taken every 10 minutes) change a
// quarter of the time, the models' (every 30 minutes) a quarter, the ensembles' (hourly) half,
// and a market's prices every other scan; `--every-scan` makes every value change at every scan,
// the bound no real week reaches.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/scanners/weather/archive.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "engine/schema.hpp"

using namespace moonwake;
namespace ew = moonwake::engine::weather;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  bool every_scan = argc > 1 && std::strcmp(argv[1], "--every-scan") == 0;
  const int days_in_year = argc > 2 ? std::atoi(argv[2]) : 365;
  auto dir = std::filesystem::temp_directory_path() / ("moonwake-bench-archive-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "moonwake.db").string();
  auto pool = store::Pool::open(file, 1);
  if (!pool) return std::fprintf(stderr, "%s\n", pool.error().message.c_str()), 1;
  if (!engine::ensure_schema(*(*pool)->acquire())) return 1;

  struct Source {
    const char* name;
    ew::InputKind kind;
    std::chrono::minutes every;
    double change;
    bool ensemble;
  };
  const Source sources[] = {{"NWS", ew::InputKind::ServicePeriodHigh, 10min, 0.25, false},
                            {"NWS hourly", ew::InputKind::ServiceHourlyMax, 10min, 0.25, false},
                            {"Open-Meteo GFS", ew::InputKind::ModelMax, 30min, 0.25, false},
                            {"Open-Meteo ECMWF", ew::InputKind::ModelMax, 30min, 0.25, false},
                            {"Open-Meteo ICON", ew::InputKind::ModelMax, 30min, 0.25, false},
                            {"Open-Meteo GEFS (31)", ew::InputKind::EnsembleMean, 60min, 0.5, true},
                            {"Open-Meteo ECMWF ENS (51)", ew::InputKind::EnsembleMean, 60min, 0.5, true}};
  constexpr int cities = 20;
  constexpr int markets = 6;
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> u(0.0, 1.0);

  // Per city and open day (today, tomorrow): the sources' values and the markets' asks now.
  struct Open {
    std::vector<double> values;
    std::vector<double> asks;
  };
  std::vector<std::array<Open, 2>> state(cities);
  for (auto& c : state) {
    for (auto& d : c) {
      d.values.assign(std::size(sources), 50.0);
      d.asks.assign(markets, 0.17);
    }
  }

  const Time start = *parse_rfc3339("2026-01-01T00:00:00Z");
  const int scans = days_in_year * 96;
  auto began = std::chrono::steady_clock::now();
  for (int s = 0; s < scans; ++s) {
    Time now = start + s * 15min;
    int day = s / 96;
    std::vector<ew::ArchivedDay> record;
    for (int c = 0; c < cities; ++c) {
      for (int lead = 0; lead < 2; ++lead) {
        Open& o = state[c][lead];
        if (s % 96 == 0) o = state[c][1 - lead];  // a new day: yesterday's tomorrow is today
        ew::ArchivedDay d;
        d.city_key = "c" + std::to_string(c);
        auto target = std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} +
                                                  std::chrono::days(day + lead)};
        d.target_date = ew::iso_date(target);
        d.lead_days = lead;
        double mu = 0;
        for (std::size_t i = 0; i < std::size(sources); ++i) {
          const Source& src = sources[i];
          auto step = std::chrono::duration_cast<std::chrono::minutes>(now - start) / src.every;
          Time issued = start + step * src.every;
          bool fresh = issued > now - 15min;
          if (every_scan || (fresh && u(rng) < src.change)) o.values[i] += u(rng) - 0.5;
          d.inputs.push_back({src.name, src.kind, o.values[i], every_scan ? now : issued,
                              src.ensemble ? std::optional<std::size_t>(31) : std::nullopt,
                              src.ensemble ? std::optional<double>(1.5 + 0.01 * static_cast<double>(s % 50))
                                           : std::nullopt});
          mu += o.values[i] / static_cast<double>(std::size(sources));
        }
        d.forecast = {mu, 2.0 + 0.5 * lead, lead == 0 ? std::optional<double>(mu - 3) : std::nullopt};
        std::string event = "KXHIGHC" + std::to_string(c) + "-" + d.target_date;
        std::vector<std::optional<double>> asks;
        for (int m = 0; m < markets; ++m) {
          if (every_scan || u(rng) < 0.5) o.asks[m] = 0.05 + 0.01 * static_cast<double>(rng() % 30);
          asks.push_back(o.asks[m]);
        }
        auto probs = ew::normalised_asks(asks);
        for (int m = 0; m < markets; ++m) {
          d.markets.push_back({event + "-B" + std::to_string(m), event,
                               std::chrono::sys_days{target} + std::chrono::days(1) + 5h, mu / 300 + 0.01 * m,
                               o.asks[m] - 0.01, o.asks[m], probs[m]});
        }
        record.push_back(std::move(d));
      }
    }
    auto done = (*pool)->transaction([&](store::Connection& tx) -> Expected<Done, store::Error> {
      auto kept = ew::archive_scan(tx, now, record);
      if (!kept) return unexpected(kept.error());
      return Done{};
    });
    if (!done) return std::fprintf(stderr, "%s\n", done.error().message.c_str()), 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  (void)(*pool)->acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  pool->reset();
  auto bytes = std::filesystem::file_size(file);
  std::printf("%s: %d days, %d scans, %.1f MB, %.2f ms a scan\n", every_scan ? "every value every scan" : "services' pace",
              days_in_year, scans, static_cast<double>(bytes) / 1e6, seconds * 1e3 / scans);
  if (std::getenv("MOONWAKE_BENCH_KEEP")) {
    std::printf("kept %s\n", file.c_str());
  } else {
    std::filesystem::remove_all(dir);
  }
  return 0;
}
