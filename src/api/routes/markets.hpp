// Market listings and the data the engine gathers for NHL, weather and political markets.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::markets {

// The office holders the POTUS topic matches by surname.
inline constexpr std::string_view president_surname = "trump";
inline constexpr std::string_view vice_president_surname = "vance";

struct Topic {
  std::string_view name;
  std::vector<std::string_view> keywords;
};
// The political topics in reply order. Keywords are program text, never request input.
const std::vector<Topic>& political_topics();

ApiResponse<MarketListResponse> list_markets(const ApiState& state, const MarketListRequest& request);
ApiResponse<NhlDataResponse> nhl_data(const ApiState& state);
ApiResponse<WeatherDataResponse> weather_data(const ApiState& state);
ApiResponse<PoliticalDataResponse> political_data(const ApiState& state);

Router router();

}  // namespace moonwake::api::markets
