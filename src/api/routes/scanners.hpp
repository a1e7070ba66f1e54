// Scanner switches, automatic betting switches and the scanners' last runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::scanners {

// One scanner's line in the status reply. Each fields template takes Self as a parameter, so the
// same list of names serves both const and mutable records.
struct ScannerStatus {
  std::string name;
  bool enabled = true;
  // Empty when no last run is stored for the scanner.
  std::optional<std::string> last_run;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("name", s.name);
    f("enabled", s.enabled);
    f("last_run", s.last_run);
  }
};

struct ScannersStatusResponse {
  std::vector<ScannerStatus> scanners;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("scanners", s.scanners);
  }
};

// Body shared by the scanner toggle and the automatic betting route; it carries the wanted state,
// not a flip, so repeating a request leaves the same setting.
struct ToggleRequest {
  bool enabled = false;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("enabled", s.enabled);
  }
};

// Repeats the name from the path and the requested state, and is filled only after the write
// succeeded.
struct ToggleResponse {
  std::string name;
  bool enabled = false;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("name", s.name);
    f("enabled", s.enabled);
  }
};

struct AutoBetResponse {
  std::string category;
  bool auto_bet = false;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
    f("auto_bet", s.auto_bet);
  }
};

ApiResponse<ScannersStatusResponse> scanner_status(const ApiState& state);
ApiResponse<ToggleResponse> toggle_scanner(const ApiState& state, const std::string& name, const ToggleRequest& request);
ApiResponse<AutoBetResponse> set_auto_bet(const ApiState& state, const std::string& category,
                                          const ToggleRequest& request);

Router router();

}  // namespace moonwake::api::scanners
