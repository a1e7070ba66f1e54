// The status endpoints: /health and /api/v1/version.
#pragma once

#include "api/router.hpp"

namespace moonwake::api::health {

inline constexpr std::string_view product_version = "7.0.0";

Router router();

}  // namespace moonwake::api::health
