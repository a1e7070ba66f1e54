#include "api/routes/scanners.hpp"

#include <array>

#include "api/request.hpp"
#include "store/engine_state.hpp"

namespace moonwake::api::scanners {

namespace {

struct Switch {
  std::string_view name;
  std::string_view key;
};

constexpr std::array<Switch, 5> scanner_switches = {{{"weather", "weather_enabled"},
                                                     {"political", "political_enabled"},
                                                     {"nhl", "nhl_enabled"},
                                                     {"nba", "nba_enabled"},
                                                     {"mlb", "mlb_enabled"}}};

constexpr std::array<Switch, 3> auto_bet_switches = {{{"weather", "auto_bet_weather"},
                                                      {"political", "auto_bet_political"},
                                                      {"mlb", "auto_bet_mlb"}}};

template <std::size_t N>
std::optional<std::string_view> key_of(const std::array<Switch, N>& switches, std::string_view name) {
  for (const auto& s : switches) {
    if (s.name == name) return s.key;
  }
  return std::nullopt;
}

Expected<std::int64_t, store::Error> set_switch(const ApiState& state, std::string_view key, bool enabled) {
  auto conn = state.db->writer();
  if (!conn) return unexpected(conn.error());
  return store::set_state(**conn, key, enabled ? "true" : "false");
}

}  // namespace

ApiResponse<ScannersStatusResponse> scanner_status(const ApiState& state) {
  auto conn = state.db->acquire();
  auto values = store::state_values(*conn);
  auto lookup = [&](const std::string& key) -> const std::string* {
    for (const auto& [k, v] : values) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  ScannersStatusResponse reply;
  for (std::string name : {"weather", "political", "mlb"}) {
    const std::string* enabled = lookup(name + "_enabled");
    const std::string* last_run = lookup(name + "_last_run");
    reply.scanners.push_back({name, enabled == nullptr || *enabled == "true",
                              last_run ? std::optional<std::string>(*last_run) : std::nullopt});
  }
  return ApiResponse<ScannersStatusResponse>::success(std::move(reply));
}

ApiResponse<ToggleResponse> toggle_scanner(const ApiState& state, const std::string& name, const ToggleRequest& request) {
  auto key = key_of(scanner_switches, name);
  if (!key) return ApiResponse<ToggleResponse>::failure("Unknown scanner: " + name);
  auto saved = set_switch(state, *key, request.enabled);
  if (!saved) return ApiResponse<ToggleResponse>::failure("Failed to save scanner setting: " + saved.error().message);
  return ApiResponse<ToggleResponse>::success({name, request.enabled});
}

ApiResponse<AutoBetResponse> set_auto_bet(const ApiState& state, const std::string& category,
                                          const ToggleRequest& request) {
  auto key = key_of(auto_bet_switches, category);
  if (!key) return ApiResponse<AutoBetResponse>::failure("Unknown category: " + category);
  auto saved = set_switch(state, *key, request.enabled);
  if (!saved) return ApiResponse<AutoBetResponse>::failure("Failed to save auto-bet setting: " + saved.error().message);
  return ApiResponse<AutoBetResponse>::success({category, request.enabled});
}

Router router() {
  return {
      {Method::Get, "/api/v1/scanners/status", Token::Required, Body::None, without_input(scanner_status)},
      {Method::Post, "/api/v1/scanners/{name}/toggle", Token::Required, Body::Json,
       with_param_and_json_body<ToggleRequest>(toggle_scanner), Runs::Writes},
      {Method::Post, "/api/v1/markets/{category}/auto-bet", Token::Required, Body::Json,
       with_param_and_json_body<ToggleRequest>(set_auto_bet), Runs::Writes},
  };
}

}  // namespace moonwake::api::scanners
