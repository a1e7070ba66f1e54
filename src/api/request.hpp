// Turning the parts of a request into a route's typed input, and its result into a Reply.
// Route modules use these adapters so that a handler is a plain function of typed values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/router.hpp"
#include "net/request_text.hpp"
#include "shared/api.hpp"
#include "shared/json.hpp"
#include "shared/text.hpp"

namespace moonwake::api {

inline constexpr std::string_view json_syntax_prefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view json_shape_prefix = "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view query_prefix = "Failed to deserialize query string: ";

// Query values are text: each field type says how its text reads. Answers the reason on failure.
std::optional<std::string> from_text(std::string_view text, std::int32_t& out);
std::optional<std::string> from_text(std::string_view text, std::int64_t& out);
std::optional<std::string> from_text(std::string_view text, std::string& out);
template <json::WordEnum E>
std::optional<std::string> from_text(std::string_view text, E& out) {
  auto e = json::from_word<E>(text);
  if (!e) return json::unknown_variant(text, json::Words<E>::list);
  out = *e;
  return std::nullopt;
}

// Reads a query string into Q, whose fields are all optional; unknown keys are ignored and a
// key given twice is refused. The error is the reason, for the 400 reply.
template <json::Record Q>
Expected<Q, std::string> read_query(std::string_view raw) {
  auto pairs = net::parse_form(raw);
  Q out{};
  std::optional<std::string> error;
  Q::fields(out, [&](std::string_view key, auto& member) {
    if (error) return;
    const std::string* found = nullptr;
    for (const auto& [k, v] : pairs) {
      if (k != key) continue;
      if (found != nullptr) {
        error = std::string(key) + ": duplicate field `" + std::string(key) + "`";
        return;
      }
      found = &v;
    }
    if (found == nullptr) return;
    typename std::remove_reference_t<decltype(member)>::value_type value{};
    if (auto reason = from_text(*found, value)) {
      error = std::string(key) + ": " + *reason;
      return;
    }
    member = std::move(value);
  });
  if (error) return unexpected(std::move(*error));
  return out;
}

template <class T>
Reply envelope(const ApiResponse<T>& response) {
  return json_reply(json::to_text(response));
}

// Reads the body as In; the refusal is 400 for malformed JSON and 422 for the wrong shape.
template <class In>
Expected<In, Reply> decode_json_body(const Request& request) {
  auto doc = json::parse(request.body);
  if (!doc) return unexpected(text_reply(400, std::string(json_syntax_prefix) + doc.error()));
  auto input = json::read<In>(*doc);
  if (!input) return unexpected(text_reply(422, std::string(json_shape_prefix) + input.error().text()));
  return std::move(*input);
}

// Answers f(state, body) in the envelope.
template <class In, class F>
Handler with_json_body(F f) {
  return [f = std::move(f)](const ApiState& state, const Request& request) -> Reply {
    auto input = decode_json_body<In>(request);
    if (!input) return input.error();
    return envelope(f(state, *input));
  };
}

// Answers f(state, first path parameter) in the envelope.
template <class F>
Handler with_param(F f) {
  return [f = std::move(f)](const ApiState& state, const Request& request) -> Reply {
    return envelope(f(state, request.params.at(0)));
  };
}

// Answers f(state, first path parameter, body) in the envelope.
template <class In, class F>
Handler with_param_and_json_body(F f) {
  return [f = std::move(f)](const ApiState& state, const Request& request) -> Reply {
    auto input = decode_json_body<In>(request);
    if (!input) return input.error();
    return envelope(f(state, request.params.at(0), *input));
  };
}

// Reads the query string as Q (400 when it does not fit) and answers f(state, query).
template <json::Record Q, class F>
Handler with_query(F f) {
  return [f = std::move(f)](const ApiState& state, const Request& request) -> Reply {
    auto query = read_query<Q>(request.query);
    if (!query) return text_reply(400, std::string(query_prefix) + query.error());
    return envelope(f(state, *query));
  };
}

// Answers f(state) in the envelope.
template <class F>
Handler without_input(F f) {
  return [f = std::move(f)](const ApiState& state, const Request&) -> Reply { return envelope(f(state)); };
}

}  // namespace moonwake::api
