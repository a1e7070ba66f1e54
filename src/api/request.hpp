// Turning the parts of a request into a route's typed input, and its result into a Reply.
// Route modules use these adapters so that a handler is a plain function of typed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"
#include "shared/json.hpp"

namespace moonwake::api {

// Percent-decodes s; "+" becomes a space when plus_is_space. Ill-formed escapes stay as they are.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// The pairs of a form-encoded query string, decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

// Whether a Content-Type names JSON: application/json or application/<anything>+json, with parameters.
bool is_json_content_type(std::string_view content_type);

inline constexpr std::string_view json_syntax_prefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view json_shape_prefix = "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view query_prefix = "Failed to deserialize query string: ";

template <class T>
Reply envelope(const ApiResponse<T>& response) {
  return json_reply(json::to_text(response));
}

// Reads the body as In (400 for malformed JSON, 422 for the wrong shape) and answers
// f(state, input) in the envelope.
template <class In, class F>
Handler with_json_body(F f) {
  return [f = std::move(f)](const ApiState& state, const Request& request) -> Reply {
    auto doc = json::parse(request.body);
    if (!doc) return text_reply(400, std::string(json_syntax_prefix) + doc.error());
    auto input = json::read<In>(*doc);
    if (!input) return text_reply(422, std::string(json_shape_prefix) + input.error().text());
    return envelope(f(state, *input));
  };
}

// Answers f(state) in the envelope.
template <class F>
Handler without_input(F f) {
  return [f = std::move(f)](const ApiState& state, const Request&) -> Reply { return envelope(f(state)); };
}

}  // namespace moonwake::api
