// Demo mode's weather, put together: the simulated weather of a seed, the paper world's hook that
// lists and settles its weather events on it, and the stand-ins of the data services that serve
// it, which the weather scanner's clients read through their base addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/demo/weather_services.hpp"
#include "engine/demo/weather_world.hpp"
#include "paper/world.hpp"

namespace moonwake::engine::demo {

// The same seed gives the same weather, so the paper world and the services agree however many
// times it is made.
std::shared_ptr<const WeatherWorld> demo_weather(std::uint64_t seed);

// For paper::World::Options::weather: a series' city-days the world may list — the city's
// climate days of today and tomorrow, which the forecasts cover — with their true highs and the
// market's belief of them. A series of no known station lists none.
using PaperWeather = std::function<std::vector<paper::WeatherDay>(const std::string& series, paper::Clock::time_point now)>;
PaperWeather paper_weather(std::shared_ptr<const WeatherWorld> world);

// The stand-ins on the real clock.
Expected<std::unique_ptr<WeatherServices>, std::string> start_weather_services(std::shared_ptr<const WeatherWorld> world);

}  // namespace moonwake::engine::demo
