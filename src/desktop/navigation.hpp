// Where the window's view may go, and the script that gives our page the command bridge.
// Platform-neutral rules; the window back end applies them.
#pragma once

#include <string>
#include <string_view>

namespace moonwake::desktop {

// Whether a document address belongs to the interface's own origin.
bool is_page_address(std::string_view uri);

enum class Navigation {
  stay,             // the interface itself: the view loads it
  open_externally,  // an http(s), mailto or tel address: the system's handler opens it
  refuse,           // anything else: nothing happens
  save,             // a blob the interface made (an export): saved as a file, not shown
};
// The view never leaves the interface; what it would have opened goes to the system instead.
Navigation classify_navigation(std::string_view uri);

// The name the bridge's messages travel under, and the page script that defines the frozen
// global `moonwakeBridge` with `invoke(name, args)` returning a promise of the command's result.
inline constexpr std::string_view bridge_handler_name = "moonwake";
std::string bridge_script();

}  // namespace moonwake::desktop
