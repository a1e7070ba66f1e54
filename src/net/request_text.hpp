// Reading the text of a request: percent-escapes, form-encoded queries, media types.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonwake::net {

// Percent-decodes s; "+" becomes a space when plus_is_space. Ill-formed escapes stay as they are.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// The pairs of a form-encoded query string, decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

// Whether a Content-Type names JSON: application/json or application/<anything>+json, with parameters.
bool is_json_content_type(std::string_view content_type);

}  // namespace moonwake::net
