// The weather data services' wire forms, read without a socket: what the clients make of a
// reply's body, its caching headers and its error bodies.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sources/weather/readings.hpp"
#include "net/http_client.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine::sources::weather {

// What a reply's Cache-Control lets a cache do with it.
struct CacheRules {
  bool store = true;                // false for no-store
  std::chrono::seconds max_age{0};  // fresh this long (no-cache: 0, revalidated each time)
  bool stated = false;              // the header named a lifetime at all
};
CacheRules cache_rules(std::string_view cache_control);

// A coordinate as the weather service wants it: at most 4 decimals, trailing zeros dropped.
std::string coordinate_text(double degrees);

// "PT1H", "P1DT6H", "PT30M": the length of an ISO-8601 duration of days, hours, minutes and
// seconds; nothing for any other form or a length of zero.
std::optional<std::chrono::seconds> parse_duration(std::string_view text);

// The weather service's replies.
Expected<GridPoint, std::string> read_point(std::string_view body);
Expected<GridForecast, std::string> read_gridpoint(std::string_view body);
Expected<std::vector<Observation>, std::string> read_observations(std::string_view body);
// A refusal's RFC 7807 body as "<status> <title>: <detail>".
std::string nws_problem(const net::HttpReply& reply);

// Open-Meteo's replies for the models asked for (none: the service's default, best_match).
Expected<std::vector<ModelSeries>, std::string> read_forecast(std::string_view body,
                                                              std::span<const std::string> models);
Expected<std::vector<EnsembleSeries>, std::string> read_ensemble(std::string_view body,
                                                                 std::span<const std::string> models);
// The Previous Runs API's reply: for each model asked for (in order) and each lead 1…`leads`, its
// temperature_2m_previous_day<lead> series.
Expected<std::vector<PreviousRunSeries>, std::string> read_previous_runs(std::string_view body,
                                                                         std::span<const std::string> models,
                                                                         int leads);
// A refusal's `reason`.
std::string open_meteo_reason(const net::HttpReply& reply);

// NCEI's daily-summaries, by date, days with neither value left out.
Expected<std::vector<DailyRecord>, std::string> read_daily(std::string_view body);
std::string ncei_refusal(const net::HttpReply& reply);

}  // namespace moonwake::engine::sources::weather
