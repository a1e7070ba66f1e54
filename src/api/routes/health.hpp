// The status endpoints: /health and /api/v1/version.
#pragma once

#include "api/router.hpp"

namespace moonwake::api::health {

Router router();

}  // namespace moonwake::api::health
