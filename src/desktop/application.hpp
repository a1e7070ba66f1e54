// The one call the start-up makes into a platform's window back end (gtk/ on Linux): open the
// window "main" over the interface and process its events until it is closed.
#pragma once

#include "desktop/context.hpp"

namespace moonwake::desktop {

// Throws std::runtime_error when the window or its web view cannot be created.
void run_application(const AppContext& context);

}  // namespace moonwake::desktop
