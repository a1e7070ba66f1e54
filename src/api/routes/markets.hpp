// Market listings and the data the engine gathers for NHL, weather and political markets.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::markets {

ApiResponse<MarketListResponse> list_markets(const ApiState& state, const MarketListRequest& request);
ApiResponse<NhlDataResponse> nhl_data(const ApiState& state);
ApiResponse<WeatherDataResponse> weather_data(const ApiState& state);
ApiResponse<PoliticalDataResponse> political_data(const ApiState& state);

Router router();

}  // namespace moonwake::api::markets
