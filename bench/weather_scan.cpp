// One weather scan from the sources' cached data: 20 cities × 2 settlement days × 6 markets,
// the analysis written to the store as the engine keeps it. Reports the CPU time of the scan
// and of the write, median and worst over many runs (goal: ≤ 5 ms in all).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/scanners/weather/scanner.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "engine/schema.hpp"
#include "store/engine_state.hpp"
#include "support/weather_fakes.hpp"

using namespace moonwake;
namespace ew = moonwake::engine::weather;
namespace sw = moonwake::engine::sources::weather;

namespace {

// Counts only CPU time spent by the calling thread: waiting for the disk and work done on other
// threads do not show. A reading of 2 s and 500,000 ns gives 2000.5 ms.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  // The process id keeps two benchmarks running at once out of each other's database.
  auto dir = std::filesystem::temp_directory_path() / ("moonwake-bench-weather-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto pool = store::Pool::open((dir / "moonwake.db").string(), 2);
  if (!pool) return std::fprintf(stderr, "%s\n", pool.error().message.c_str()), 1;
  if (!engine::ensure_schema(*(*pool)->acquire())) return 1;

  // Twenty cities: the table's stations, then copies of them under series of their own.
  std::vector<ew::Station> cities;
  std::vector<std::string> names;
  // Two names for each of at most 20 copies: 40 slots mean the vector never reallocates, so the
  // strings stay where they are for any station that refers to their text.
  names.reserve(40);
  for (int i = 0; i < 20; ++i) {
    ew::Station s = ew::stations()[static_cast<std::size_t>(i) % ew::stations().size()];
    // Past the end of the table the modulo starts over. With eight stations, i = 8 copies station
    // 0 and renames it KXHIGHB8 and b8, so no two cities share a series or a key.
    if (i >= static_cast<int>(ew::stations().size())) {
      names.push_back("KXHIGHB" + std::to_string(i));
      s.series = names.back();
      names.push_back("b" + std::to_string(i));
      s.key = names.back();
    }
    cities.push_back(s);
  }
  test::weather::Services services;
  sw::FeedOptions options;
  // These are pointers into cities, so the vector must be complete by now and must not grow while
  // the feed is in use.
  for (const auto& c : cities) options.stations.push_back(&c);
  auto feed = std::make_shared<sw::Feed>(options, std::make_unique<test::weather::FakeNws>(services),
                                         std::make_unique<test::weather::FakeMeteo>(services),
                                         std::make_unique<test::weather::FakeMeteo>(services));
  // Done once ahead of the loop, which keeps its cost out of the timings.
  feed->refresh();
  ew::WeatherScanner scanner(*pool, bus::EventHub::create(1024), feed);

  // Each city's events of 19 and 20 December: two tails and four 2 °F brackets, priced.
  std::vector<exchange::Market> open;
  for (const auto& c : cities) {
    for (const char* date : {"26DEC19", "26DEC20"}) {
      std::string event = std::string(c.series) + "-" + date;
      // An absent floor or cap marks the open side of a tail.
      auto add = [&](std::string suffix, std::string type, std::optional<double> floor, std::optional<double> cap) {
        exchange::Market m;
        m.event_ticker = event;
        m.ticker = event + "-" + suffix;
        m.series_ticker = std::string(c.series);
        m.status = "active";
        m.strike_type = type;
        m.floor_strike = floor;
        m.cap_strike = cap;
        m.volume_fp = exchange::Contracts::whole(300);
        m.yes_ask_dollars = exchange::Dollars::from_double(0.17);
        m.no_ask_dollars = exchange::Dollars::from_double(0.85);
        open.push_back(m);
      };
      add("T40", "less", std::nullopt, 40);
      // The text of 40.5 is "40.500000", cut to four characters: B40.5, from 40 to 41. The last
      // bracket ends at 47, where the upper tail takes over.
      for (double from : {40.0, 42.0, 44.0, 46.0}) add("B" + std::to_string(from + 0.5).substr(0, 4), "between", from, from + 1);
      add("T47", "greater", 47, std::nullopt);
    }
  }
  TradingConfig config;
  config.min_edge = 0.10;
  config.enable_yes_trading = true;

  std::vector<double> scans, writes, totals;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    double t0 = cpu_ms();
    auto result = scanner.scan({open, test::weather::scan_time, config});
    double t1 = cpu_ms();
    // Getting the writer counts as write time, since t1 is already taken. Its release at the end
    // of the pass comes after t2 and is not counted.
    auto writer = (*pool)->writer();
    if (!writer || !store::set_state(**writer, "weather_analysis", *result.analysis)) return 1;
    double t2 = cpu_ms();
    bytes = result.analysis->size();
    scans.push_back(t1 - t0);
    writes.push_back(t2 - t1);
    totals.push_back(t2 - t0);
  }
  // Takes a copy, so sorting leaves the caller's order alone. For an even count it picks the upper
  // middle: of 200 runs, index 100.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("markets %zu, analysis %zu bytes, runs %d\n", open.size(), bytes, runs);
  std::printf("scan CPU  median %.3f ms, worst %.3f ms\n", median(scans), worst(scans));
  std::printf("write CPU median %.3f ms, worst %.3f ms\n", median(writes), worst(writes));
  // Totals are summed per run before the median, so this can differ from the two medians above
  // added up: scans 1, 2, 9 with writes 5, 1, 1 give 2 and 1, but a total of 6. Missing the goal
  // changes only the text, not the exit status.
  std::printf("total CPU median %.3f ms, worst %.3f ms (goal 5 ms): %s\n", median(totals), worst(totals),
              median(totals) <= 5 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
