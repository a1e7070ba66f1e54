// The frame over real sockets: status endpoints, routing, refusals, CORS, Host check, limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "api/request.hpp"
#include "api/routes/health.hpp"
#include "integration/service.hpp"
#include "shared/log.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"

namespace moonwake::api {
namespace {

using test::Header;
using test::HttpResponse;

// The target type of the login route's body. It knows nothing of JSON; read_value below gives each
// member its field name.
struct Login {
  std::string email;
  std::string password;
};
// Both fields are required strings: the 422 replies in JsonBodyRefusals for a missing, mistyped or
// repeated field come from reading them here. A field not named here, such as `remember` in that
// test, does not fail the read.
void read_value(const json::Value& v, const std::string& path, Login& out) {
  json::Object o(v, path);
  o.field("email", out.email);
  o.field("password", out.password);
}

// Stand-ins for route modules: a body route, a token route, a parameter route.
Router test_router() {
  // The handlers echo what reached them (the email, a length, the claims, a parameter and the
  // query), so a test can tell from the reply alone what the frame passed on.
  return {
      {Method::Post, "/api/v1/auth/login", Token::Public, Body::Json,
       with_json_body<Login>([](const ApiState&, const Login& l) {
         // The password's length is sent in place of its text, which keeps the reply short even
         // for a body of two mebibytes. The password 12345678 with the email a@b gives `a@b/8`.
         return ApiResponse<std::string>::success(l.email + "/" + std::to_string(l.password.size()));
       })},
      {Method::Get, "/api/v1/config", Token::Required, Body::None,
       [](const ApiState&, const Request& r) {
         // The claims are dereferenced unchecked. That rests on Token::Required: a request without
         // an accepted token has to be refused before this handler runs.
         return envelope(ApiResponse<std::string>::success(r.claims->email));
       }},
      {Method::Put, "/api/v1/config", Token::Required, Body::Json,
       [](const ApiState&, const Request& r) { return envelope(ApiResponse<std::size_t>::success(r.body.size())); }},
      {Method::Post, "/api/v1/scanners/{name}/toggle", Token::Public, Body::None,
       [](const ApiState&, const Request& r) {
         // The question mark is written here whether or not there was a query, so a request
         // without one gets a reply that ends in a bare `?`. params.at(0) is the segment matched
         // by `{name}`.
         return envelope(ApiResponse<std::string>::success(r.params.at(0) + "?" + std::string(r.query)));
       }},
  };
}

// One server is started for the whole suite and shared by its tests, so a test must leave it
// running and usable. Tests that need other limits, or that stop the server, start one of their
// own outside this fixture.
class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions options;
    // With port 0 the system picks a free port, so test runs do not collide. The real number is
    // known only after the start, which is why requests are built with port().
    options.port = 0;
    options.allowed_origins = {"app://moonwake", "http://localhost:5173"};
    // Short enough that SlowAndVanishingClientsDoNotHoldTheService can wait for it to run out, yet
    // well above what a request on loopback needs.
    options.read_timeout = std::chrono::milliseconds(1500);
    // The callback receives the whole header value, scheme included, and accepts one exact string.
    // An empty optional means the token is refused.
    options.authenticate = [](const ApiState&, std::string_view authorization) -> std::optional<moonwake::auth::Claims> {
      if (authorization == "Bearer good") return moonwake::auth::Claims{"sub", "owner@moonwake.invalid", 0, 0};
      return std::nullopt;
    };
    auto state = std::make_shared<const ApiState>();
    auto s = Server::start(state, RouteTable({health::router(), test_router()}), options);
    // A fatal assertion returns from this function, so after a failed start server_ stays null.
    ASSERT_TRUE(s) << s.error();
    // Ownership moves from the unique_ptr to the static raw pointer; TearDownTestSuite deletes it.
    server_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    // Deleting the server here ends it before static objects are destroyed. If the start failed
    // the pointer is null, and deleting null does nothing.
    delete server_;
    server_ = nullptr;
  }
  static std::uint16_t port() { return server_->port(); }
  static HttpResponse send(const std::string& method, const std::string& target, const std::vector<Header>& h = {},
                           const std::string& body = {}) {
    return test::request(port(), method, target, h, body);
  }
  static HttpResponse post_json(const std::string& target, const std::string& body,
                                const std::string& type = "application/json") {
    return send("POST", target, {{"Content-Type", type}}, body);
  }

  static inline Server* server_ = nullptr;
};

// The bodies are compared whole, so even a change in field order or spacing fails the test.
TEST_F(Frame, StatusBodiesByteForByte) {
  auto health = send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  EXPECT_EQ(health.body, test::health_body);

  auto version = send("GET", "/api/v1/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, test::version_body);
}

TEST_F(Frame, HeadAnswersLikeGetWithoutBody) {
  auto head = send("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "application/json");
  // The length is that of the body a GET would carry. HEAD announces it although no body follows,
  // so a client must not wait for those 33 bytes.
  EXPECT_EQ(head.header("content-length"), "33");
  EXPECT_TRUE(head.body.empty());
}

// A path that matches a route but not its method gets 405 and the methods it does take; a path
// that matches no route gets 404 without an Allow value. HEAD is listed wherever GET is, though
// the test routes never declare it. A trailing slash or an empty `{name}` segment does not match,
// and an unknown method such as BREW is treated like any other wrong one.
TEST_F(Frame, RoutingRefusals) {
  struct Case {
    std::string method, target;
    int status;
    std::string allow;
  };
  const Case cases[] = {
      {"POST", "/health", 405, "GET,HEAD"},
      {"DELETE", "/api/v1/config", 405, "GET,HEAD,PUT"},
      {"GET", "/api/v1/scanners/weather/toggle", 405, "POST"},
      {"GET", "/nowhere", 404, ""},
      {"GET", "/health/", 404, ""},
      {"GET", "/api/v1/scanners//toggle", 404, ""},
      {"BREW", "/health", 405, "GET,HEAD"},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.header("allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST_F(Frame, TokenRuleRunsBeforeTheHandler) {
  auto none = send("GET", "/api/v1/config");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"ok":false,"data":null,"error":"Authentication required"})");
  // A token that is not accepted gets the same status as no token at all.
  EXPECT_EQ(send("GET", "/api/v1/config", {{"Authorization", "Bearer bad"}}).status, 401);
  auto good = send("GET", "/api/v1/config", {{"Authorization", "Bearer good"}});
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, R"({"ok":true,"data":"owner@moonwake.invalid","error":null})");
  // The token is checked before the body is looked at.
  EXPECT_EQ(send("PUT", "/api/v1/config", {{"Content-Type", "text/plain"}}, "x").status, 401);
}

TEST_F(Frame, JsonBodyRefusals) {
  const std::string good = R"({"email":"a@b","password":"12345678"})";
  struct Case {
    std::string type, body;
    int status;
    std::string reply_prefix;
  };
  // The cases follow the order of the checks: 415 for a content type that is not JSON, 400 for
  // text that does not parse, 422 for valid JSON that does not fit Login. The parse failures are
  // matched by prefix because the detail after the colon is not fixed here.
  const Case cases[] = {
      {"application/json", good, 200, R"({"ok":true,"data":"a@b/8","error":null})"},
      {"application/json; charset=utf-8", good, 200, R"({"ok":true)"},
      {"application/vnd.moonwake+json", good, 200, R"({"ok":true)"},
      {"text/plain", good, 415, "Expected request with `Content-Type: application/json`"},
      {"", good, 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "{\"email\":", 400, "Failed to parse the request body as JSON: "},
      {"application/json", "", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"email":"a@b"})", 422,
       "Failed to deserialize the JSON body into the target type: password: missing field `password`"},
      {"application/json", R"({"email":"a@b","password":8})", 422,
       "Failed to deserialize the JSON body into the target type: password: invalid type: integer `8`, expected a "
       "string"},
      {"application/json", R"({"email":"a@b","email":"c@d","password":"x"})", 422,
       "Failed to deserialize the JSON body into the target type: email: duplicate field `email`"},
      {"application/json", R"({"email":"a@b","password":"x","remember":true})", 200, R"({"ok":true)"},
      // The parser underneath stops at a NUL and skips a byte-order mark: neither may pass.
      {"application/json", good + std::string(1, '\0') + "{\"anything\":1}", 400,
       "Failed to parse the request body as JSON: "},
      {"application/json", good + std::string(1, '\0'), 400, "Failed to parse the request body as JSON: "},
      {"application/json", "\xEF\xBB\xBF" + good, 400, "Failed to parse the request body as JSON: "},
  };
  for (const auto& c : cases) {
    std::vector<Header> headers;
    // An empty type stands for no Content-Type header at all, not for a header with an empty
    // value.
    if (!c.type.empty()) headers.push_back({"Content-Type", c.type});
    auto r = send("POST", "/api/v1/auth/login", headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.type << " " << c.body;
    EXPECT_TRUE(r.body.starts_with(c.reply_prefix)) << r.body;
    // Refusals of the body are plain text, unlike the JSON envelope of the 401 reply in
    // TokenRuleRunsBeforeTheHandler.
    if (c.status != 200) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(Frame, BodyLimitIsTwoMebibytes) {
  const std::size_t limit = 2 * 1024 * 1024;
  // A well-formed document of exactly the limit: the handler runs.
  std::string prefix = R"({"email":"a@b","password":")";
  // The 2 is for the closing quote and brace. The prefix is 27 bytes, so the password has 2097152
  // - 27 - 2 = 2097123 letters and the document is exactly 2097152 bytes long.
  std::string exact = prefix + std::string(limit - prefix.size() - 2, 'p') + "\"}";
  ASSERT_EQ(exact.size(), limit);
  auto ok = post_json("/api/v1/auth/login", exact);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true,"data":"a@b/)" + std::to_string(limit - prefix.size() - 2) + R"(","error":null})");

  // A trailing space leaves the JSON valid, so the one extra byte is the sole reason for the
  // refusal.
  auto over = post_json("/api/v1/auth/login", exact + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(Frame, ChunkedBodyOverTheLimitIsRefused) {
  test::Connection c(port());
  // Without a Content-Length the server cannot judge the size from the head; it has to count the
  // bytes as the chunks come in.
  std::string head = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_TRUE(c.send(head));
  std::string chunk(1024 * 1024, ' ');
  char size[32];
  // Chunk sizes are written in hexadecimal: 1048576 bytes become `100000`.
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // Two chunks reach the limit exactly and the third goes past it. The closing zero chunk is never
  // sent, so the refusal has to come while the body is still unfinished.
  for (int i = 0; i < 3; ++i) {
    if (!c.send(size + chunk + "\r\n")) break;  // the server may close once it has refused
  }
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST_F(Frame, MalformedChunkSizesAreAnswered) {
  struct Case {
    std::string size;
    int status;
  };
  // The first three are not sizes the server can take, hence 400. The last is the largest 64-bit
  // number: it can be read, so it is refused as too long with 413. Adding it to a running total
  // could wrap round to a small number, so the limit check has to hold for it too.
  const Case cases[] = {
      {"zz", 400},
      {"-1", 400},
      {"10000000000000000", 400},  // 17 hex digits: beyond 64 bits
      {"ffffffffffffffff", 413},
  };
  for (const auto& c : cases) {
    test::Connection conn(port());
    ASSERT_TRUE(conn.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                          "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + c.size +
                          "\r\n{}\r\n0\r\n\r\n"));
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.size;
    EXPECT_EQ(r->status, c.status) << c.size;
    EXPECT_TRUE(r->body.starts_with("Failed to buffer the request body: ")) << r->body;
    // Once a chunk size is refused there is no telling where this request ends and the next
    // begins, so the connection cannot be kept for another.
    EXPECT_TRUE(conn.closed_by_peer()) << c.size;
  }
}

TEST_F(Frame, OneHostHeaderAndRequiredFromHttp11) {
  // The line brings its own line ending, so the requests below add just the empty line that closes
  // the head.
  const std::string good = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  struct Case {
    std::string name, request;
    int status;
  };
  // A good Host is tried both before and after a foreign one, so a check that reads only the first
  // or only the last would fail here. Even two equal ones are refused. HTTP/1.0 does not require
  // the header, which is why its absence passes there and not in HTTP/1.1.
  const Case cases[] = {
      {"the same Host twice", "GET /health HTTP/1.1\r\n" + good + good + "\r\n", 400},
      {"a good Host, then another", "GET /health HTTP/1.1\r\n" + good + "Host: evil.example\r\n\r\n", 400},
      {"another Host, then a good one", "GET /health HTTP/1.1\r\nHost: evil.example\r\n" + good + "\r\n", 400},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", 200},
      {"HTTP/1.1 with one Host", "GET /health HTTP/1.1\r\n" + good + "\r\n", 200},
  };
  for (const auto& c : cases) {
    test::Connection conn(port());
    ASSERT_TRUE(conn.send(c.request));
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
  }
}

TEST_F(Frame, OnlyALoneChunkedTransferCoding) {
  const std::string body = R"({"email":"a@b","password":"x"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  char size[16];
  // The body is 30 bytes long, so the chunk size reads `1e`.
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string chunked = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  struct Case {
    std::string name, framing, payload;
    int status;
  };
  // Each refused case leaves doubt about where the body ends: two framings at once, or a coding
  // the server does not undo. A proxy and the server could then split the same bytes into
  // different requests. The last case has a capital letter because coding names ignore case.
  const Case cases[] = {
      {"an unknown coding beside Content-Length", "Transfer-Encoding: gzip\r\n" + length, body, 400},
      {"Content-Length, then an unknown coding", length + "Transfer-Encoding: gzip\r\n", body, 400},
      {"an unknown coding alone", "Transfer-Encoding: gzip\r\n", body, 400},
      {"chunked after another coding", "Transfer-Encoding: gzip, chunked\r\n", chunked, 400},
      {"chunked in a second header", "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
      {"chunked beside Content-Length", "Transfer-Encoding: chunked\r\n" + length, chunked, 400},
      {"chunked alone", "Transfer-Encoding: Chunked\r\n", chunked, 200},
  };
  for (const auto& c : cases) {
    test::Connection conn(port());
    // Each framing string holds complete header lines with their endings, so the one line break
    // after it closes the head.
    ASSERT_TRUE(conn.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                          "\r\nContent-Type: application/json\r\n" + c.framing + "\r\n" + c.payload));
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    // The bytes after a refused head may be body or a new request, so the server must close rather
    // than read on.
    if (c.status == 400) {
      EXPECT_TRUE(conn.closed_by_peer()) << c.name;
    }
  }
}

TEST_F(Frame, PathParametersArePercentDecoded) {
  // The parameter arrives decoded while the query is handed on without its question mark; the one
  // in the reply comes from the handler.
  auto r = send("POST", "/api/v1/scanners/new%20york/toggle?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"data":"new york?x=1","error":null})");
  // The three escaped bytes are the UTF-8 form of U+2728, so decoding has to work on bytes and not
  // turn each escape into a character.
  EXPECT_EQ(send("POST", "/api/v1/scanners/%E2%9C%A8/toggle").body, "{\"ok\":true,\"data\":\"\u2728?\",\"error\":null}");
  // The byte FF never occurs in UTF-8, so the decoded name could not be put into a JSON reply.
  EXPECT_EQ(send("POST", "/api/v1/scanners/%FF/toggle").status, 400);
  // C0 AF is an overlong spelling of the slash. A lenient decoder would turn it into a path
  // separator inside the parameter.
  EXPECT_EQ(send("POST", "/api/v1/scanners/%C0%AF/toggle").status, 400);
}

TEST_F(Frame, CorsForAllowedOriginsOnly) {
  // The preflight carries no Authorization header although the route requires a token, as browsers
  // send none with it. It therefore has to be answered before the token rule applies.
  std::vector<Header> preflight = {{"Origin", "app://moonwake"},
                                   {"Access-Control-Request-Method", "PUT"},
                                   {"Access-Control-Request-Headers", "authorization, content-type"}};
  auto allowed = send("OPTIONS", "/api/v1/config", preflight);
  EXPECT_LT(allowed.status, 300);
  EXPECT_EQ(allowed.header("access-control-allow-origin"), "app://moonwake");
  // Searching for each name leaves the order and the separators of the list open.
  for (const char* m : {"GET", "POST", "PUT"}) {
    EXPECT_NE(allowed.header("access-control-allow-methods").find(m), std::string::npos) << m;
  }
  EXPECT_NE(allowed.header("access-control-allow-headers").find("authorization"), std::string::npos);
  EXPECT_NE(allowed.header("access-control-allow-headers").find("content-type"), std::string::npos);

  // Only the origin changes, so it alone explains the different answer.
  preflight[0].value = "http://evil.example";
  auto refused = send("OPTIONS", "/api/v1/config", preflight);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "");
  EXPECT_GE(refused.status, 400);

  auto simple = send("GET", "/health", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(simple.header("access-control-allow-origin"), "http://localhost:5173");
  EXPECT_EQ(send("GET", "/health", {{"Origin", "http://evil.example"}}).header("access-control-allow-origin"), "");
  // Refusals carry the header too, so the page can read them.
  EXPECT_EQ(send("GET", "/api/v1/config", {{"Origin", "app://moonwake"}}).header("access-control-allow-origin"),
            "app://moonwake");
}

TEST_F(Frame, HostMustNameLoopbackAndOurPort) {
  // The rule's cases are in net/request_checks_test.cpp; these show the server holds Host to its own port.
  std::string p = std::to_string(port());
  // The Host given here must replace the client's own: if both were sent, the server would answer
  // 400, as OneHostHeaderAndRequiredFromHttp11 shows.
  struct Case {
    std::string host;
    int status;
  };
  // `localhost:1` has an accepted name with the wrong port, and `evil.example` the right port with
  // a foreign name, so each half of the rule is tested alone.
  const Case cases[] = {
      {"localhost:" + p, 200}, {"[::1]:" + p, 200}, {"evil.example:" + p, 403}, {"localhost:1", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send("GET", "/health", {{"Host", c.host}}).status, c.status) << c.host;
  }
}

TEST_F(Frame, KeepAliveAndPipelining) {
  test::Connection c(port());
  std::string one = test::request_text(port(), "GET", "/health", {}, {});
  std::string two = test::request_text(port(), "GET", "/api/v1/version", {}, {});
  // All three requests go out in one write, so the server has to keep the bytes it read past the
  // first one. Replies carry no number, so they must come back in the order of the requests; the
  // differing bodies of the first two show that.
  ASSERT_TRUE(c.send(one + two + one));
  auto a = c.read_response();
  auto b = c.read_response();
  auto d = c.read_response();
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(a->body, test::health_body);
  EXPECT_EQ(b->body, test::version_body);
  EXPECT_EQ(d->status, 200);
}

TEST_F(Frame, OversizedHeadersAreRefusedAndClosed) {
  test::Connection c(port());
  ASSERT_TRUE(c.send(test::request_text(port(), "GET", "/health", {{"X-Big", std::string(64 * 1024, 'x')}}, {})));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_TRUE(c.closed_by_peer());
  // Closing the one connection must not affect the others: a new client is served as before.
  EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(Frame, MalformedRequestLineIsRefused) {
  test::Connection c(port());
  // The empty line completes the head, so the server has something to refuse at once and does not
  // wait for the read timeout.
  ASSERT_TRUE(c.send("this is not http\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Frame, SlowAndVanishingClientsDoNotHoldTheService) {
  // A client that sends half a header, one that sends half a body, and one that drops mid-body.
  test::Connection slow_header(port());
  ASSERT_TRUE(slow_header.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1"));
  test::Connection slow_body(port());
  // Of the 100 bytes announced 8 are sent, so the server is left waiting in the middle of the
  // body.
  ASSERT_TRUE(slow_body.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"email\""));
  {
    // The inner block ends this connection's life before the checks below, while the server still
    // expects most of its body.
    test::Connection dropped(port());
    ASSERT_TRUE(dropped.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"em"));
  }
  // Everyone else is served meanwhile.
  EXPECT_EQ(send("GET", "/health").status, 200);
  EXPECT_EQ(post_json("/api/v1/auth/login", R"({"email":"a","password":"b"})").status, 200);
  // The stalled ones are cut off by the read timeout.
  EXPECT_TRUE(slow_header.closed_by_peer());
  // The close comes only after the 1500 ms read timeout, so the client has to be willing to wait
  // longer than that.
  EXPECT_TRUE(slow_body.closed_by_peer());
}

TEST_F(Frame, ManyConcurrentClients) {
  std::vector<std::thread> threads;
  // Sixteen threads add to this count, so it must be atomic. They only count, and the result is
  // checked once, after all of them have been joined.
  std::atomic<int> ok{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (send("GET", "/health").status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16 * 20);
}

// Starts a separate server for tests that set their own limits; whatever port the options hold is
// replaced by 0. On failure it records the error and returns null, because a fatal assertion
// cannot be used in a function that returns a value. Callers must assert the pointer before using
// it.
std::unique_ptr<Server> start_with(ServerOptions options) {
  options.port = 0;
  auto s = Server::start(std::make_shared<const ApiState>(), RouteTable({health::router(), test_router()}), options);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? std::move(*s) : nullptr;
}

// The head of a login request announcing a body of `length` bytes; the server answers
// 100 Continue once it has taken the request in, so a test knows where it stands.
std::string login_head(std::uint16_t port, std::size_t length) {
  return "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}
// Tests read exactly this many bytes, so the interim answer is gone from the stream before they
// read the real response.
const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";

// A login body of exactly n bytes.
std::string login_body(std::size_t n) {
  std::string prefix = R"({"email":"a@b","password":")";
  // n must be at least 29, the 27 bytes of the prefix and the 2 of the ending; below that the
  // unsigned subtraction would wrap.
  return prefix + std::string(n - prefix.size() - 2, 'p') + "\"}";
}

TEST(FrameLimits, AtTheConnectionLimitIdleConnectionsMakeRoom) {
  ServerOptions options;
  options.max_connections = 3;
  auto server = start_with(options);
  ASSERT_TRUE(server);
  const auto p = server->port();
  std::vector<std::unique_ptr<test::Connection>> idle;
  // They are opened one after another, so idle[0] is the one that has waited longest.
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<test::Connection>(p, std::chrono::seconds(3)));
  // A fourth client is served in the place of the oldest connection waiting for a request.
  EXPECT_EQ(test::request(p, "GET", "/health").status, 200);
  EXPECT_TRUE(idle[0]->closed_by_peer());
  // The newest idle connection still works: room was made by closing the oldest, not by closing
  // them all.
  ASSERT_TRUE(idle[2]->send(test::request_text(p, "GET", "/health", {}, {})));
  auto r = idle[2]->read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(FrameLimits, AtTheConnectionLimitBusyConnectionsTurnNewOnesAway) {
  ServerOptions options;
  options.max_connections = 2;
  auto server = start_with(options);
  ASSERT_TRUE(server);
  const auto p = server->port();
  const std::string body = R"({"email":"a@b","password":"x"})";
  // Both places are taken by requests whose bodies are on their way.
  std::vector<std::unique_ptr<test::Connection>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(std::make_unique<test::Connection>(p, std::chrono::seconds(3)));
    ASSERT_TRUE(busy.back()->send(login_head(p, body.size())));
    // The interim answer proves that the server has taken the request in. Without this wait the
    // connection might still count as idle and be closed to make room, and the refusal below would
    // not happen.
    ASSERT_EQ(busy.back()->read_bytes(go_on.size()), go_on);
  }
  {
    test::Connection refused(p, std::chrono::seconds(3));
    // Nothing is sent first: the server answers 503 on the connection itself, before any request.
    auto r = refused.read_response();
    ASSERT_TRUE(r) << "no answer at the connection limit";
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "Service unavailable: too many connections are open");
    EXPECT_TRUE(refused.closed_by_peer());
  }
  // The busy ones finish undisturbed; once one has gone, a new client is served.
  for (auto& b : busy) {
    ASSERT_TRUE(b->send(body));
    auto r = b->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  busy.clear();
  int status = 0;
  // The server may take a moment to notice that the busy connections have gone, so an early
  // attempt can still be refused. Fifty attempts with 20 ms between them allow about a second.
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    test::Connection c(p, std::chrono::seconds(3));
    // The result is ignored because the server may already have refused and closed the connection;
    // the response decides.
    c.send(test::request_text(p, "GET", "/health", {}, {}));
    auto r = c.read_response();
    status = r ? r->status : 0;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

TEST(FrameLimits, BodiesInFlightShareOneBudget) {
  const std::size_t big = 2 * 1024 * 1024;
  ServerOptions options;
  // Three mebibytes in all: one body of two leaves one, too little for a second of two but plenty
  // for a small one.
  options.body_budget = big + big / 2;
  auto server = start_with(options);
  ASSERT_TRUE(server);
  const auto p = server->port();
  const std::string body = login_body(big);
  // One large body on its way holds most of the budget...
  test::Connection first(p);
  ASSERT_TRUE(first.send(login_head(p, big)));
  ASSERT_EQ(first.read_bytes(go_on.size()), go_on);
  // Just 1000 bytes have arrived, yet the second large body must not fit. The share is thus taken
  // by the announced length; by bytes received, both would still be within the budget.
  ASSERT_TRUE(first.send(body.substr(0, 1000)));
  // ...so a second large one is refused at once, while a small one still fits.
  auto second = test::request(p, "POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(second.body, "Service unavailable: too many request bodies are being received; try again shortly");
  EXPECT_EQ(second.header("retry-after"), "1");
  auto small = test::request(p, "POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}},
                             R"({"email":"a@b","password":"x"})");
  EXPECT_EQ(small.status, 200);
  // Once the first is in and answered, its share is free again (the next request on the same
  // connection is read only after that).
  ASSERT_TRUE(first.send(body.substr(1000)));
  auto r = first.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(
      first.send(test::request_text(p, "POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}}, body)));
  r = first.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(FrameLimits, AcceptFailuresAreLoggedAtMostOnceASecond) {
  // Declared before the server, so it is destroyed after it and still captures while the server
  // shuts down.
  test::LogCapture logs;
  auto server = start_with({});
  ASSERT_TRUE(server);
  const auto p = server->port();
  // Opened while descriptors are still to be had, since connecting later needs no new one.
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  // Use up every descriptor the process may open: the server cannot accept the connection.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The copy lowers the soft limit and leaves the hard one alone, so the saved value can be put
  // back without special rights. The low number also keeps the loop below short.
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Each copy takes one more descriptor until the call fails, which leaves none for the server's
  // accept.
  for (int fd; (fd = ::dup(client)) >= 0;) taken.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(p);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This succeeds although the server cannot accept: the kernel completes the connection and keeps
  // it in the listen queue.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The server retries about twenty times a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto failed = logs.containing("accept failed: ");
  // The descriptors are given back before the checks, so a failed assertion there does not leave
  // the process without any.
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  // In 2.5 seconds, reports at most once a second fall at about 0, 1 and 2 seconds. That makes
  // three, or two if the timing slips.
  ASSERT_GE(failed.size(), 2u);
  EXPECT_LE(failed.size(), 3u);
  // The second report also gives the number of failures passed over in silence since the first.
  EXPECT_NE(failed[1].find("more since the last report)"), std::string::npos) << failed[1];
  // Once descriptors are free the connection is served, and the last failures are counted.
  std::string request = test::request_text(p, "GET", "/health", {}, {});
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise the signal would
  // end the whole test program.
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Exactly the length of `HTTP/1.1 200`, with no room for a terminator, so the string below is
  // built with an explicit size.
  char reply[12] = {};
  timeval tv{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // MSG_WAITALL asks for all 12 bytes even if they arrive in pieces, and the five-second receive
  // timeout keeps a missing reply from hanging the test.
  EXPECT_EQ(::recv(client, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(std::string(reply, sizeof reply), "HTTP/1.1 200");
  ::close(client);
  EXPECT_EQ(logs.containing("more times before it recovered").size(), 1u);
}

TEST(FrameStop, RequestInFlightFinishesIdleConnectionsClose) {
  // Set on a server thread and read by the test, hence atomic. The handler holds a reference to
  // it, so it must outlive the server; being declared first, it is destroyed last.
  std::atomic<bool> entered{false};
  Router slow = {{Method::Get, "/slow", Token::Public, Body::None, [&](const ApiState&, const Request&) {
                    // The flag is raised before the sleep, so the test calls stop() while the
                    // handler still has about 300 ms to run.
                    entered = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return text_reply(200, "done");
                  }}};
  ServerOptions options;
  options.port = 0;
  auto s = Server::start(std::make_shared<const ApiState>(), RouteTable({slow}), options);
  ASSERT_TRUE(s) << s.error();
  auto server = std::move(*s);
  // Sends no request at all, so it is waiting for one when the server stops.
  test::Connection idle(server->port());
  test::Connection busy(server->port());
  ASSERT_TRUE(busy.send(test::request_text(server->port(), "GET", "/slow", {}, {})));
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server->stop();
  auto r = busy.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  // The reply is written after the stop began, and it has to tell the client not to send another
  // request on this connection.
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(idle.closed_by_peer());
}

TEST(FrameStart, PortInUseIsAClearError) {
  ServerOptions options;
  options.port = 0;
  auto first = Server::start(std::make_shared<const ApiState>(), RouteTable({}), options);
  ASSERT_TRUE(first) << first.error();
  // The first server stays alive to the end of the test, so its port is certainly taken when the
  // second one tries it.
  options.port = (*first)->port();
  auto second = Server::start(std::make_shared<const ApiState>(), RouteTable({}), options);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already in use"), std::string::npos) << second.error();
}

}  // namespace
}  // namespace moonwake::api
