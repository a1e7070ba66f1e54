// Downloads from the interface (an export saved from a blob, for one): saved without asking into
// the user's download folder under a name that overwrites nothing, then named to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace moonwake::desktop::gtk {

// The page hears of each download's end as the window event "moonwake-download", whose detail is
// {file, folder, error}: the saved file's name and folder, or the reason it was not saved.
inline constexpr const char* download_event = "moonwake-download";

// Saves the downloads the view starts into `folder`; empty: GLib's download folder of the user,
// or the home folder where there is none.
void save_downloads(WebKitWebView* view, const std::string& folder);

}  // namespace moonwake::desktop::gtk
