// The GTK 3 + WebKitGTK back end: one window whose content is a web view showing the embedded
// interface on the app://moonwake origin, with the command bridge and the link rule.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "desktop/context.hpp"

namespace moonwake::desktop::gtk {

struct WindowOptions {
  // Opens an address outside the interface; the system's default handler unless replaced.
  std::function<void(const std::string&)> open_externally;
  // Keep the page's storage in memory only, instead of the user's data folder.
  bool ephemeral_storage = false;
  // Keep the page's storage in this folder instead of the user's data folder (when not ephemeral).
  std::string storage_folder = {};
  // Save downloads here instead of the user's download folder.
  std::string download_folder = {};
};

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window "main", shows it and starts loading the page. GTK must be initialised.
// The context must outlive the window.
MainWindow create_main_window(const AppContext& context, WindowOptions options = {});

}  // namespace moonwake::desktop::gtk
