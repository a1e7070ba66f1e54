#include "api/routes/scan.hpp"

#include <algorithm>
#include <array>

#include "api/request.hpp"
#include "shared/log.hpp"

namespace moonwake::api::scan {

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::routes::scan");
  return l;
}

constexpr std::array<std::string_view, 5> valid_scanners = {"all", "weather", "political", "nhl", "mlb"};

}  // namespace

ApiResponse<ScanTriggerResponse> trigger_scan(const ApiState& state, const ScanTriggerRequest& request) {
  std::string scanner = request.scanner.value_or("all");
  if (std::find(valid_scanners.begin(), valid_scanners.end(), scanner) == valid_scanners.end()) {
    std::string list = "[";
    for (std::size_t i = 0; i < valid_scanners.size(); ++i) {
      list += (i ? ", \"" : "\"") + std::string(valid_scanners[i]) + "\"";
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
