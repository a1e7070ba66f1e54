// The page's notifications, shown by the desktop's notification service under the product's name.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace moonwake::desktop::gtk {

// Takes over the view's notifications: each goes to the session's notification service named
// app_name; activating one brings the window forward and hands the click to the page, and the
// page closing one closes it there too.
void forward_notifications(GtkWindow* window, WebKitWebView* view, const std::string& app_name);

}  // namespace moonwake::desktop::gtk
