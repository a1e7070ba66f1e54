/*
 * Turns one seeded weather world into the two things demo mode reads: city-day events for the
 * paper exchange and local data services for the weather scanner.
 */
#include "engine/demo/weather_demo.hpp"

#include <array>
#include <cstdio>

namespace moonwake::engine::demo {

namespace {

// "26DEC19"
std::string date_code(Day day) {
  static constexpr std::array<const char*, 12> months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char buf[16];
  // The year is cut to two digits and the month shifted to a zero-based index: 19 December 2026
  // gives 26, months[11] and 19.
  std::snprintf(buf, sizeof buf, "%02d%s%02u", static_cast<int>(day.year()) % 100,
                months[static_cast<unsigned>(day.month()) - 1], static_cast<unsigned>(day.day()));
  return buf;
}

}  // namespace

std::shared_ptr<const WeatherWorld> demo_weather(std::uint64_t seed) { return std::make_shared<const WeatherWorld>(seed); }

PaperWeather paper_weather(std::shared_ptr<const WeatherWorld> world) {
  // The lambda holds its own share of the world, which therefore lives as long as the hook.
  return [world](const std::string& series, paper::Clock::time_point now) {
    std::vector<paper::WeatherDay> out;
    const Station* s = weather::station_for_series(series);
    if (s == nullptr) return out;
    Time t = std::chrono::time_point_cast<Time::duration>(now);
    Day today = weather::climate_day_of(*s, t);
    // Lead 0 is the station's current climate day and lead 1 the next one, and each event closes
    // when its climate day ends.
    for (int lead = 0; lead < 2; ++lead) {
      Day day{std::chrono::sys_days{today} + std::chrono::days(lead)};
      auto belief = world->market_belief(*s, day, lead);
      out.push_back({date_code(day),
                     std::chrono::time_point_cast<paper::Clock::duration>(weather::climate_day(*s, day).end),
                     world->true_high(*s, day), belief.mean, belief.sd});
    }
    return out;
  };
}

Expected<std::unique_ptr<WeatherServices>, std::string> start_weather_services(std::shared_ptr<const WeatherWorld> world) {
  return WeatherServices::start(std::move(world), [] { return moonwake::now(); });
}

}  // namespace moonwake::engine::demo
