// The refusals a request meets before its handler runs, as functions of plain values: no socket
// and no parser here, so each rule can be tried on its own. A check answers the reply that
// refuses the request, or nothing when the request may go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.hpp"
#include "net/service.hpp"
#include "shared/expected.hpp"

namespace moonwake::net {

// What the framing checks look at in a request's head.
struct Framing {
  unsigned version = 11;                           // 10 or 11
  std::size_t host_headers = 0;                    // how many Host headers came
  std::vector<std::string_view> transfer_codings;  // each Transfer-Encoding header's value, in order
};

// Framing the parser lets through but HTTP/1.1 forbids: more than one Host, none on HTTP/1.1, or
// a transfer coding other than a lone `chunked` (the body's length would be unknown). The
// refusal is a 400 after which the connection cannot be trusted.
std::optional<Reply> check_framing(const Framing& framing);

// A Host header names this service when it is a loopback name or address with our port.
// Anything else is a page reaching us through a name that merely resolves here (DNS rebinding).
bool host_allowed(std::string_view host, std::uint16_t port);
std::optional<Reply> check_host(std::string_view host, std::uint16_t port);

bool origin_allowed(std::string_view origin, std::span<const std::string> allowed);
// Lets an allowed origin's page read the reply; any other origin's page cannot.
void add_cors(Reply& reply, std::string_view origin, std::span<const std::string> allowed);
// The answer to a CORS preflight for a path.
Reply preflight(bool path_known, std::string_view origin, std::span<const std::string> allowed);
// A page elsewhere must not drive the engine through the user's browser; local programs send
// no Origin and are let in.
std::optional<Reply> check_live_origin(std::string_view origin, std::span<const std::string> allowed);

// The target's path and its query (without "?").
struct Target {
  std::string_view path;
  std::string_view query;
};
Target split_target(std::string_view target);

// 404 for a path no route has, 405 (with Allow) for a method the path does not take.
std::optional<Reply> check_route(const Found& found);

// The path parameters percent-decoded, or the 400 for one that is not UTF-8 once decoded.
Expected<std::vector<std::string>, Reply> decode_params(std::span<const std::string_view> raw);

// 415 for a route that reads JSON when the Content-Type names something else.
std::optional<Reply> check_content_type(Body body, std::string_view content_type);

// 413: the body is over max_body_bytes.
Reply body_too_large();
// How much of the budget for bodies in flight a body takes: its declared length, which the
// parser reserves at once, or for a chunked one (no length) the most it may grow to. A declared
// length over max_body_bytes is refused (413).
Expected<std::size_t, Reply> body_share(std::optional<std::uint64_t> declared_length);
// 503: the budget for bodies in flight has no room for this one now.
Reply bodies_busy();

// Whether the client waits for "100 Continue" before it sends the body.
bool wants_continue(std::string_view expect);

}  // namespace moonwake::net
