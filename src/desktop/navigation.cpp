/*
 * Sorts an address by plain string tests, first against the page's own origin, then by scheme, and
 * builds the script that gives the page its bridge.
 */
#include "desktop/navigation.hpp"

#include "desktop/context.hpp"
#include "shared/text.hpp"

namespace moonwake::desktop {
namespace {

bool has_scheme(std::string_view uri, std::string_view scheme) {
  // The size test must come first, since it keeps the index in range. `HTTPS:` matches `https` but
  // not `http`, because its fifth character is no colon.
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' && iequals_ascii(uri.substr(0, scheme.size()), scheme);
}

}  // namespace

bool is_page_address(std::string_view uri) {
  if (!uri.starts_with(page_origin)) return false;
  std::string_view rest = uri.substr(page_origin.size());
  // The origin must end here, or a longer host that merely begins with it would pass.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

Navigation classify_navigation(std::string_view uri) {
  if (is_page_address(uri)) return Navigation::stay;
  // 5 is the length of `blob:`; what follows is judged as an address.
  if (has_scheme(uri, "blob") && is_page_address(uri.substr(5))) return Navigation::save;
  for (std::string_view scheme : {"http", "https", "mailto", "tel"}) {
    if (has_scheme(uri, scheme)) return Navigation::open_externally;
  }
  return Navigation::refuse;
}

std::string bridge_script() {
  std::string name(bridge_handler_name);
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers['" + name + "'];\n"
         "  const bridge = Object.freeze({\n"
         "    invoke: (name, args) => handler.postMessage({ name: String(name), args: args ?? {} }),\n"
         "  });\n"
         "  Object.defineProperty(window, 'moonwakeBridge', { value: bridge, enumerable: false });\n"
         "})();\n";
}

}  // namespace moonwake::desktop
