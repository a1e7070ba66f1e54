// What the desktop program is made of, fixed when it is built: its identity, its one window and
// the interface it shows. Platform-neutral; a window back end turns it into a native window.
#pragma once

#include <string_view>

#include "desktop/assets.hpp"
#include "shared/version.hpp"

namespace moonwake::desktop {

struct AppIdentity {
  std::string_view product_name = "Moonwake";
  std::string_view version = product_version;
  std::string_view identifier = "com.moonwake.desktop";
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "\u2728 Moonwake \u2014 Your edge, enchanted";
  int width = 1400;  // logical pixels of the content area
  int height = 900;
  bool resizable = true;
  bool decorations = true;
  std::string_view page = "/index.html";
};

// The page's fixed origin: scheme "app", host "moonwake", served from the asset table.
inline constexpr std::string_view page_scheme = "app";
inline constexpr std::string_view page_host = "moonwake";
inline constexpr std::string_view page_origin = "app://moonwake";

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  AssetTable assets{embedded_assets()};
  // The window and taskbar icon, drawn like the page's favicon.
  std::string_view icon_path = "/apple-touch-icon.png";
};

// Builds the context and checks the embedded interface is whole; throws when it is not.
AppContext generate_context();

}  // namespace moonwake::desktop
