// Exchange key setup: the Kalshi API key identifier, and whether a private key is configured.
#pragma once

#include <optional>
#include <string>

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::setup {

struct SaveKalshiKeysRequest {
  std::string api_key_id;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("api_key_id", s.api_key_id);
  }
};

struct KalshiKeysResponse {
  std::optional<std::string> api_key_id;
  bool has_private_key = false;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("api_key_id", s.api_key_id);
    f("has_private_key", s.has_private_key);
  }
};

// Trims every character with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text);

ApiResponse<KalshiKeysResponse> get_kalshi_keys(const ApiState& state);
ApiResponse<KalshiKeysResponse> save_kalshi_keys(const ApiState& state, const SaveKalshiKeysRequest& request);

Router router();

}  // namespace moonwake::api::setup
