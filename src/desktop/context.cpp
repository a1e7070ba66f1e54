/*
 * Builds the desktop program's context and refuses to continue without its page and icon.
 */
#include "desktop/context.hpp"

#include <stdexcept>
#include <string>

namespace moonwake::desktop {

AppContext generate_context() {
  AppContext context;
  for (std::string_view path : {context.window.page, context.icon_path}) {
    // Uses find because lookup would answer a missing icon with the page.
    if (context.assets.find(path) == nullptr) {
      throw std::runtime_error("the embedded interface has no " + std::string(path));
    }
  }
  return context;
}

}  // namespace moonwake::desktop
