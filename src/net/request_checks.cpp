/*
 * Decides from plain values whether a request may go on, and builds the reply when it may not. The
 * checks share no state; what one passes on to another goes through the caller, as with the split
 * path that is matched to a route and the raw parameters that are then decoded. Origin rules all
 * rest on origin_allowed, and the Host rule on host_allowed, so a change there reaches the replies
 * built on them.
 */
#include "net/request_checks.hpp"

#include "net/request_text.hpp"
#include "net/server.hpp"
#include "shared/json.hpp"
#include "shared/text.hpp"

namespace moonwake::net {

namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Reply malformed(std::string_view why) { return text_reply(400, "Bad request: " + std::string(why)); }

}  // namespace

std::optional<Reply> check_framing(const Framing& framing) {
  if (framing.host_headers > 1) return malformed("more than one Host header");
  if (framing.version >= 11 && framing.host_headers == 0) return malformed("an HTTP/1.1 request needs a Host header");
  const auto& codings = framing.transfer_codings;
  // Each element is a whole header value, so "gzip, chunked" in one header fails the comparison
  // and two separate "chunked" headers fail the count.
  if (!codings.empty() && !(codings.size() == 1 && iequals_ascii(trim_spaces(codings.front()), "chunked"))) {
    return malformed("unsupported Transfer-Encoding (only a lone `chunked` is accepted)");
  }
  return std::nullopt;
}

// Splits the host into name and port, then needs both to fit. A host without a port leaves
// port_text empty, which equals no number, so "localhost" alone is refused. The port is compared
// as text: for 8080, "08080" does not pass.
bool host_allowed(std::string_view host, std::uint16_t port) {
  if (host.empty()) return true;  // HTTP/1.0 clients on this machine send none
  std::string_view name = host;
  std::string_view port_text;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives the name "[::1]", brackets kept, and the port "8080". Anything but a colon
  // after the bracket is refused.
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  return port_text == std::to_string(port) && is_loopback_host(name);
}

std::optional<Reply> check_host(std::string_view host, std::uint16_t port) {
  if (host_allowed(host, port)) return std::nullopt;
  return text_reply(403, "Forbidden: the Host header does not name this machine's loopback address");
}

// An exact comparison of the whole origin, with scheme and port, and case counts. An empty origin
// is not allowed even if the list holds an empty entry.
bool origin_allowed(std::string_view origin, std::span<const std::string> allowed) {
  if (origin.empty()) return false;
  for (const auto& o : allowed) {
    if (o == origin) return true;
  }
  return false;
}

void add_cors(Reply& reply, std::string_view origin, std::span<const std::string> allowed) {
  if (!origin_allowed(origin, allowed)) return;
  reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  // Tells caches that the reply depends on the Origin, so one made for this origin is not reused
  // for another.
  reply.headers.emplace_back("Vary", "Origin");
}

// An unknown path is answered before the origin is looked at. The methods and headers offered are
// a fixed list, not the path's own Allow list, so a route that pages call with another method
// needs it added here. Browsers may keep the answer for 600 seconds.
Reply preflight(bool path_known, std::string_view origin, std::span<const std::string> allowed) {
  if (!path_known) return text_reply(404, "");
  if (!origin_allowed(origin, allowed)) return text_reply(403, "Origin not allowed");
  Reply r = text_reply(204, "");
  r.headers = {
      {"Access-Control-Allow-Origin", std::string(origin)},
      {"Access-Control-Allow-Methods", "GET, HEAD, POST, PUT"},
      {"Access-Control-Allow-Headers", "authorization, content-type"},
      {"Access-Control-Max-Age", "600"},
      {"Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"},
  };
  return r;
}

// Differs from origin_allowed on an empty origin, which passes here.
std::optional<Reply> check_live_origin(std::string_view origin, std::span<const std::string> allowed) {
  if (origin.empty() || origin_allowed(origin, allowed)) return std::nullopt;
  return text_reply(403, "Origin not allowed");
}

// Cuts at the first "?", so "/a?b=1?c" gives "/a" and "b=1?c"; without one the query is empty.
// Both views point into the target's text, which must outlive them.
Target split_target(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
  return {path, query};
}

// The order matters: a missing route means 405 only once the path is known to exist.
std::optional<Reply> check_route(const Found& found) {
  if (!found.path_known) return text_reply(404, "");
  if (found.route) return std::nullopt;
  Reply r = text_reply(405, "");
  r.headers.emplace_back("Allow", found.allow);
  return r;
}

// Decoding comes after the path was split, so "a%2Fb" becomes the single parameter "a/b" and not
// two segments. A "+" stays a plus. One bad parameter refuses the whole request.
Expected<std::vector<std::string>, Reply> decode_params(std::span<const std::string_view> raw) {
  std::vector<std::string> params;
  params.reserve(raw.size());
  for (auto segment : raw) {
    std::string decoded = percent_decode(segment);
    if (!json::is_valid_utf8(decoded)) {
      return unexpected(text_reply(400, "Invalid URL: a path parameter is not valid UTF-8 after percent-decoding"));
    }
    params.push_back(std::move(decoded));
  }
  return params;
}

// A missing Content-Type counts as not JSON and is refused too.
std::optional<Reply> check_content_type(Body body, std::string_view content_type) {
  if (body != Body::Json || is_json_content_type(content_type)) return std::nullopt;
  return text_reply(415, "Expected request with `Content-Type: application/json`");
}

Reply body_too_large() { return text_reply(413, "Failed to buffer the request body: length limit exceeded"); }

Expected<std::size_t, Reply> body_share(std::optional<std::uint64_t> declared_length) {
  if (!declared_length) return max_body_bytes;
  // Compared at 64 bits before the narrowing below, so a huge length cannot wrap into a small one.
  // Exactly max_body_bytes is still accepted.
  if (*declared_length > max_body_bytes) return unexpected(body_too_large());
  return static_cast<std::size_t>(*declared_length);
}

Reply bodies_busy() {
  Reply busy = text_reply(503, "Service unavailable: too many request bodies are being received; try again shortly");
  busy.headers.emplace_back("Retry-After", "1");
  return busy;
}

bool wants_continue(std::string_view expect) { return iequals_ascii(expect, "100-continue"); }

}  // namespace moonwake::net
