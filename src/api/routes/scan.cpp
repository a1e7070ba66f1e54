/*
 * Checks a requested scanner name against the category table and broadcasts it as an event on the
 * hub. The reply confirms the broadcast only; no scan result comes back this way.
 */
#include "api/routes/scan.hpp"

#include <algorithm>
#include <vector>

#include "api/request.hpp"
#include "shared/categories.hpp"
#include "shared/log.hpp"

namespace moonwake::api::scan {

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::routes::scan");
  return l;
}

// "all", then each category the trigger accepts.
std::vector<std::string_view> valid_scanners() {
  // The list holds views and trigger_scan keeps it in a static, so the words that json::word
  // returns must stay alive until the program ends.
  std::vector<std::string_view> out = {"all"};
  for (const auto& row : categories::all()) {
    if (row.scan_trigger) out.push_back(json::word(row.category));
  }
  return out;
}

}  // namespace

ApiResponse<ScanTriggerResponse> trigger_scan(const ApiState& state, const ScanTriggerRequest& request) {
  // A request without a scanner means all of them.
  std::string scanner = request.scanner.value_or("all");
  static const std::vector<std::string_view> valid = valid_scanners();
  // The match is exact, including case.
  if (std::find(valid.begin(), valid.end(), scanner) == valid.end()) {
    std::string list = "[";
    for (std::size_t i = 0; i < valid.size(); ++i) {
      // Every name but the first gets a leading comma, so "all" and a category x give ["all",
      // "x"].
      list += (i ? ", \"" : "\"") + std::string(valid[i]) + "\"";
    }
    list += "]";
    return ApiResponse<ScanTriggerResponse>::failure("Unknown scanner '" + scanner + "'. Valid: " + list);
  }
  auto sent = state.events->publish(events::ScanTrigger{scanner});
  if (!sent) return ApiResponse<ScanTriggerResponse>::failure("No active listeners for scan events");
  logger()->info("Scan trigger: {} (broadcast to {} listeners)", scanner, *sent);
  return ApiResponse<ScanTriggerResponse>::success({"Scan triggered for '" + scanner + "'", scanner});
}

Router router() {
  return {{Method::Post, "/api/v1/scan/trigger", Token::Required, Body::Json,
           with_json_body<ScanTriggerRequest>(trigger_scan)}};
}

}  // namespace moonwake::api::scan
