// NOAA climatology: the state of the history load, counts, and a city's daily-high statistics.
#pragma once

#include <string>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::noaa {

inline constexpr std::int64_t configured_cities = 20;

ApiResponse<json::Sorted> noaa_status(const ApiState& state);
ApiResponse<json::Sorted> noaa_summary(const ApiState& state);
ApiResponse<json::Sorted> climatology(const ApiState& state, const std::string& city_key);
// Today is the UTC date of `at`.
ApiResponse<json::Sorted> today(const ApiState& state, const std::string& city_key, Time at);

Router router();

}  // namespace moonwake::api::noaa
