/*
 * Reports and changes the scanner and automatic betting switches, which live as text in the engine
 * state store. The category table supplies the store key for each switch, so the handlers hold no
 * keys of their own. Both setters go through set_switch, which writes the same words that
 * scanner_status compares against.
 */
#include "api/routes/scanners.hpp"

#include "api/request.hpp"
#include "shared/categories.hpp"
#include "store/engine_state.hpp"

namespace moonwake::api::scanners {

namespace {

// Takes the writer connection, which can fail before anything is stored; that error and a failed
// write reach the caller in the same form.
Expected<std::int64_t, store::Error> set_switch(const ApiState& state, std::string_view key, bool enabled) {
  auto conn = state.db->writer();
  if (!conn) return unexpected(conn.error());
  return store::set_state(**conn, key, enabled ? "true" : "false");
}

}  // namespace

ApiResponse<ScannersStatusResponse> scanner_status(const ApiState& state) {
  auto conn = state.db->acquire();
  auto values = store::state_values(*conn);
  // Returns a pointer into values, or null for a key that was not stored, so values must stay
  // unchanged while the reply is built.
  auto lookup = [&](const std::string& key) -> const std::string* {
    for (const auto& [k, v] : values) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  ScannersStatusResponse reply;
  for (const auto& row : categories::all()) {
    if (!row.status_report) continue;
    const std::string* enabled = lookup(std::string(row.switch_key));
    const std::string* last_run = lookup(std::string(row.last_run_key));
    // A scanner without a stored switch counts as enabled. Once a value is stored, only the exact
    // word "true" means enabled. A missing last run stays empty instead of becoming an empty text.
    reply.scanners.push_back({std::string(json::word(row.category)), enabled == nullptr || *enabled == "true",
                              last_run ? std::optional<std::string>(*last_run) : std::nullopt});
  }
  return ApiResponse<ScannersStatusResponse>::success(std::move(reply));
}

ApiResponse<ToggleResponse> toggle_scanner(const ApiState& state, const std::string& name, const ToggleRequest& request) {
  const auto* row = categories::find(name);
  if (!row) return ApiResponse<ToggleResponse>::failure("Unknown scanner: " + name);
  auto saved = set_switch(state, row->switch_key, request.enabled);
  if (!saved) return ApiResponse<ToggleResponse>::failure("Failed to save scanner setting: " + saved.error().message);
  return ApiResponse<ToggleResponse>::success({name, request.enabled});
}

ApiResponse<AutoBetResponse> set_auto_bet(const ApiState& state, const std::string& category,
                                          const ToggleRequest& request) {
  const auto* row = categories::find(category);
  // Some categories have no automatic betting key; they get the same answer as an unknown name,
  // and the key is dereferenced only after this test.
  if (!row || !row->auto_bet_key) return ApiResponse<AutoBetResponse>::failure("Unknown category: " + category);
  auto saved = set_switch(state, *row->auto_bet_key, request.enabled);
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
