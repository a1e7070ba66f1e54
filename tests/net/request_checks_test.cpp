// The refusals before a handler, on plain values: the real server's wiring of each is in
// integration/frame_test.cpp.
#include "net/request_checks.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "net/server.hpp"

namespace moonwake::net {
namespace {

constexpr std::uint16_t port = 3847;

// Returns the first value under exactly this spelling of the name. An absent header and an empty
// one both read as "", which is how the tests below check that a header was not set.
std::string header_of(const Reply& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

TEST(RequestChecks, FramingWantsOneHostAndOnlyALoneChunkedCoding) {
  struct Case {
    std::string name;
    // Holds the HTTP version as two digits, the number of Host headers, and one entry for each
    // Transfer-Encoding header. "chunked, chunked" is therefore one entry, while a repeated header
    // makes two, and both forms must be refused.
    Framing framing;
    int status;  // 0: let through
    std::string reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 with one Host", {11, 1, {}}, 0, ""},
      {"HTTP/1.0 without Host", {10, 0, {}}, 0, ""},
      {"HTTP/1.1 without Host", {11, 0, {}}, 400, "Bad request: an HTTP/1.1 request needs a Host header"},
      {"two Hosts", {11, 2, {}}, 400, "Bad request: more than one Host header"},
      {"two Hosts on HTTP/1.0", {10, 2, {}}, 400, "Bad request: more than one Host header"},
      {"chunked", {11, 1, {"chunked"}}, 0, ""},
      {"chunked in capitals, padded", {11, 1, {" \tChunked "}}, 0, ""},
      {"an unknown coding", {11, 1, {"gzip"}}, 400,
       "Bad request: unsupported Transfer-Encoding (only a lone `chunked` is accepted)"},
      {"chunked after another coding", {11, 1, {"gzip, chunked"}}, 400, "Bad request: unsupported Transfer-Encoding"},
      {"chunked twice in one header", {11, 1, {"chunked, chunked"}}, 400, "Bad request: unsupported Transfer-Encoding"},
      {"chunked in a second header", {11, 1, {"identity", "chunked"}}, 400, "Bad request: unsupported"},
      {"chunked in two headers", {11, 1, {"chunked", "chunked"}}, 400, "Bad request: unsupported"},
      {"an empty coding", {11, 1, {""}}, 400, "Bad request: unsupported"},
  };
  for (const auto& c : cases) {
    auto refusal = check_framing(c.framing);
    if (c.status == 0) {
      // The message is built only when the expectation fails, which is when there is a refusal to
      // read, so the dereference is never reached on an empty one.
      EXPECT_FALSE(refusal) << c.name << ": " << refusal->body;
      continue;
    }
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->status, c.status) << c.name;
    // Compares the start of the body, so a row may give just as much of the reason as tells it
    // apart.
    EXPECT_TRUE(refusal->body.starts_with(c.reason)) << c.name << ": " << refusal->body;
  }
}

TEST(RequestChecks, HostIsALoopbackNameOrAddressWithOurPort) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    bool allowed;
  };
  // The whole 127.x.x.x range counts as loopback, but it must be written as four numbers. The port
  // is compared as text: "localhost:03847" is refused although it has the same value as 3847. A
  // missing port, or a bracketed address without the colon before its port, is refused as well.
  const Case cases[] = {
      {"", true},  // HTTP/1.0 sends none
      {"localhost:" + p, true},
      {"LOCALHOST:" + p, true},
      {"127.0.0.1:" + p, true},
      {"127.1.2.3:" + p, true},
      {"127.255.255.255:" + p, true},
      {"[::1]:" + p, true},
      {"evil.example:" + p, false},
      {"localhost.evil:" + p, false},
      {"localhost:1", false},
      {"localhost:0" + p, false},
      {"localhost", false},
      {"localhost:", false},
      {"127.0.0.1.evil:" + p, false},
      {"127.0.0:" + p, false},
      {"127.0.0.1.1:" + p, false},
      {"127.0.0.x:" + p, false},
      {"128.0.0.1:" + p, false},
      {"10.0.0.1:" + p, false},
      {"0.0.0.0:" + p, false},
      {"[::2]:" + p, false},
      {"[::1]", false},
      {"[::1", false},
      {"[::1]" + p, false},
      {"[::ffff:127.0.0.1]:" + p, false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, port), c.allowed) << c.host;

  // check_host turns the same decision into a reply: a 403 for a refused host, nothing for an
  // accepted one.
  auto refusal = check_host("evil.example:" + p, port);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 403u);
  EXPECT_EQ(refusal->body, "Forbidden: the Host header does not name this machine's loopback address");
  EXPECT_FALSE(check_host("localhost:" + p, port));
}

// Shares one list of allowed origins between the tests of cross-origin headers, preflight answers
// and live sessions.
class RequestChecksCors : public ::testing::Test {
 protected:
  const std::vector<std::string> allowed = {"app://moonwake", "http://localhost:5173"};
};

// Origins are compared as exact text: another letter case, a trailing slash or a different port is
// enough to miss the list.
TEST_F(RequestChecksCors, OnlyAnExactlyListedOriginIsAllowed) {
  struct Case {
    std::string origin;
    bool allowed;
  };
  const Case cases[] = {
      {"app://moonwake", true},        {"http://localhost:5173", true}, {"", false},
      {"APP://moonwake", false},       {"http://localhost:5173/", false}, {"http://localhost:5174", false},
      {"http://evil.example", false},  {"null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, allowed), c.allowed) << c.origin;
    // A fresh reply for each row, because add_cors changes the one it is given and headers from an
    // earlier row would hide a missing one.
    Reply r = text_reply(200, "");
    add_cors(r, c.origin, allowed);
    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.origin;
    // The allowed origin is echoed back, so the answer differs by origin, and Vary tells caches
    // not to serve it to another one.
    EXPECT_EQ(header_of(r, "Vary"), c.allowed ? "Origin" : "") << c.origin;
  }
  // Nothing is allowed when the list is empty, not even the empty origin.
  EXPECT_FALSE(origin_allowed("", {}));
}

TEST_F(RequestChecksCors, PreflightAnswers) {
  // The first argument says whether the path is known. It is decided before the origin: even a
  // listed origin gets a 404 without cross-origin headers for an unknown path.
  Reply unknown = preflight(false, "app://moonwake", allowed);
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_TRUE(unknown.headers.empty());

  Reply refused = preflight(true, "http://evil.example", allowed);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(header_of(refused, "Access-Control-Allow-Origin"), "");

  Reply ok = preflight(true, "app://moonwake", allowed);
  EXPECT_EQ(ok.status, 204u);
  EXPECT_EQ(header_of(ok, "Access-Control-Allow-Origin"), "app://moonwake");
  EXPECT_EQ(header_of(ok, "Access-Control-Allow-Methods"), "GET, HEAD, POST, PUT");
  EXPECT_EQ(header_of(ok, "Access-Control-Allow-Headers"), "authorization, content-type");
  EXPECT_EQ(header_of(ok, "Access-Control-Max-Age"), "600");
  // Searches within the value, since Vary may name other request headers besides Origin.
  EXPECT_NE(header_of(ok, "Vary").find("Origin"), std::string::npos);
}

// Unlike origin_allowed, which refuses an empty origin, this check lets one through. A non-empty
// origin still has to be on the list.
TEST_F(RequestChecksCors, LiveSessionsRefuseOnlyAForeignOrigin) {
  EXPECT_FALSE(check_live_origin("", allowed));  // a local program, not a page
  EXPECT_FALSE(check_live_origin("app://moonwake", allowed));
  auto refusal = check_live_origin("http://evil.example", allowed);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 403u);
}

// Later question marks stay in the query, and %3F is left encoded, so decoding must come after the
// split. A target ending in "?" gives the same result as one without it.
TEST(RequestChecks, TargetSplitsAtTheFirstQuestionMark) {
  struct Case {
    std::string target, path, query;
  };
  const Case cases[] = {
      {"/health", "/health", ""},         {"/a?b=1", "/a", "b=1"}, {"/a?", "/a", ""},
      {"/a?x?y=%3F", "/a", "x?y=%3F"},   {"?q", "", "q"},         {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [path, query] = split_target(c.target);
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

TEST(RequestChecks, RouteRefusesAnUnknownPathThenAnUnknownMethod) {
  // The last field is the matched method's position, if there is one. 0 is a valid match, so the
  // check has to ask whether a value is present, not whether it is non-zero.
  EXPECT_FALSE(check_route({true, "GET,HEAD", {}, 0}));

  auto missing = check_route({false, "", {}, std::nullopt});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404u);
  EXPECT_TRUE(missing->headers.empty());

  // The path is known but no method matched, so the answer is 405 and its Allow header repeats the
  // route's method list.
  auto wrong_method = check_route({true, "GET,HEAD", {}, std::nullopt});
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405u);
  EXPECT_EQ(header_of(*wrong_method, "Allow"), "GET,HEAD");
}

TEST(RequestChecks, PathParamsAreDecodedAndUtf8Only) {
  struct Case {
    std::vector<std::string_view> raw;
    std::vector<std::string> decoded;  // empty with ok false: refused
    bool ok;
  };
  // Percent-decoding comes first and the UTF-8 check second. A "+" stays a plus instead of
  // becoming a space, and a "%" without two hex digits is kept as it stands. One bad parameter
  // refuses the whole list, even after a good one.
  const Case cases[] = {
      {{}, {}, true},
      {{"weather"}, {"weather"}, true},
      {{"new%20york", "a+b"}, {"new york", "a+b"}, true},
      {{"%E2%9C%A8"}, {"\u2728"}, true},
      {{"100%"}, {"100%"}, true},
      {{"%FF"}, {}, false},
      {{"%C0%AF"}, {}, false},      // an overlong "/"
      {{"%ED%A0%80"}, {}, false},   // a surrogate
      {{"ok", "%E2%9C"}, {}, false},  // cut short, in a later parameter
  };
  for (const auto& c : cases) {
    auto params = decode_params(c.raw);
    // back() must not be called on an empty list, so the row without parameters gets a label of
    // its own.
    std::string label = c.raw.empty() ? "(none)" : std::string(c.raw.back());
    ASSERT_EQ(params.has_value(), c.ok) << label;
    if (c.ok) {
      EXPECT_EQ(*params, c.decoded) << label;
    } else {
      EXPECT_EQ(params.error().status, 400u) << label;
      EXPECT_EQ(params.error().body, "Invalid URL: a path parameter is not valid UTF-8 after percent-decoding");
    }
  }
}

// A route without a JSON body accepts a missing or foreign type. On a JSON route a charset
// parameter is fine, but "application/jsonx" shows that matching the beginning is not enough.
TEST(RequestChecks, ContentTypeMattersOnJsonRoutesOnly) {
  EXPECT_FALSE(check_content_type(Body::None, ""));
  EXPECT_FALSE(check_content_type(Body::None, "text/plain"));
  EXPECT_FALSE(check_content_type(Body::Json, "application/json; charset=utf-8"));
  for (std::string_view type : {"", "text/plain", "application/jsonx"}) {
    auto refusal = check_content_type(Body::Json, type);
    ASSERT_TRUE(refusal) << type;
    EXPECT_EQ(refusal->status, 415u);
    EXPECT_EQ(refusal->body, "Expected request with `Content-Type: application/json`");
  }
}

TEST(RequestChecks, BodyShareIsTheDeclaredLengthOrTheLimitForChunked) {
  // Widened to the type of the declared length, so that max + 1 below is the first refused value.
  constexpr auto max = static_cast<std::uint64_t>(max_body_bytes);
  struct Case {
    std::optional<std::uint64_t> declared;
    std::optional<std::size_t> share;  // none: refused
  };
  // With no declared length the size is unknown before reading, so the full limit is set aside. A
  // declared 0 is a valid share of 0 bytes and must not be mistaken for a refusal.
  const Case cases[] = {
      {std::nullopt, max_body_bytes},
      {0, 0},
      {1, 1},
      {max, max_body_bytes},
      {max + 1, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto share = body_share(c.declared);
    std::string label = c.declared ? std::to_string(*c.declared) : "chunked";
    ASSERT_EQ(share.has_value(), c.share.has_value()) << label;
    if (c.share) {
      EXPECT_EQ(*share, *c.share) << label;
    } else {
      EXPECT_EQ(share.error().status, 413u) << label;
      EXPECT_EQ(share.error().body, "Failed to buffer the request body: length limit exceeded");
    }
  }
  // Running out of shared room is temporary, so this is a 503 with a wait of one second, unlike
  // the 413 for a body that is too long by itself.
  Reply busy = bodies_busy();
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(header_of(busy, "Retry-After"), "1");
}

// Letter case is ignored, but the value must match as a whole: a list that contains 100-continue
// does not count.
TEST(RequestChecks, OnlyHundredContinueAsksForIt) {
  EXPECT_TRUE(wants_continue("100-continue"));
  EXPECT_TRUE(wants_continue("100-Continue"));
  EXPECT_FALSE(wants_continue(""));
  EXPECT_FALSE(wants_continue("100-continue, foo"));
  EXPECT_FALSE(wants_continue("200-continue"));
}

}  // namespace
}  // namespace moonwake::net
