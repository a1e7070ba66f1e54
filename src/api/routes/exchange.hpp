// The engine's link to the exchange, as the Settings key card and the dashboard's pill show it.
#pragma once

#include "api/router.hpp"

namespace moonwake::api::exchange_status {

Router router();

}  // namespace moonwake::api::exchange_status
