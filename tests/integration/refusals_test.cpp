// The refusals the frame makes before a handler runs, over sockets, on both services it serves:
// the paper exchange answers them in the exchange's error body, as its routes answer theirs; the
// engine API service answers them as it always has (plain text, and a missing token in the
// envelope).
#include <gtest/gtest.h>

#include "exchange/wire.hpp"
#include "integration/paper_stand_in.hpp"
#include "integration/service.hpp"
#include "net/server.hpp"
#include "shared/json.hpp"

namespace moonwake {
namespace {

using test::Header;
using test::HttpResponse;

// Sends requests that cannot be served to two running services and checks the status, content
// type, Allow header and body of each answer. Both tests walk a table: Asked holds the request and
// a label for failure messages, and the Case local to each test adds the expected answer. The
// paper exchange's body is parsed into exchange::ErrorReply and checked by field, while the engine
// API's is compared byte for byte. This body, shared by both tables, is one byte past
// net::max_body_bytes, the smallest size over the limit.
const std::string too_large(net::max_body_bytes + 1, ' ');
const std::vector<Header> json_type = {{"Content-Type", "application/json"}};
const std::vector<Header> text_type = {{"Content-Type", "text/plain"}};

struct Asked {
  std::string what;
  std::string method, target;
  std::vector<Header> headers;
  std::string body;
};

class PaperRefusals : public ::testing::Test, protected test::PaperStandIn {};

TEST_F(PaperRefusals, ThePaperExchangeRefusesInTheExchangesErrorBody) {
  struct Case {
    Asked asked;
    int status;
    std::string code;
    std::string message;  // empty: any, as long as there is one
    std::string allow;
  };
  const std::string orders = "/trade-api/v2/portfolio/events/orders";
  // Each row has one thing wrong with it. The oversized body goes out as application/json, so its
  // 413 owes nothing to the type; the 415 row sends {}, which is small and valid JSON, under
  // text/plain.
  const Case cases[] = {
      {{"unknown path", "GET", "/trade-api/v2/nowhere", {}, ""}, 404, "not_found", "", ""},
      {{"outside the API", "GET", "/health", {}, ""}, 404, "not_found", "", ""},
      {{"wrong method", "DELETE", "/trade-api/v2/markets", {}, ""}, 405, "method_not_allowed", "", "GET,HEAD"},
      {{"too large a body", "POST", orders, json_type, too_large}, 413, "payload_too_large",
       "Failed to buffer the request body: length limit exceeded", ""},
      {{"not JSON", "POST", orders, text_type, "{}"}, 415, "unsupported_media_type",
       "Expected request with `Content-Type: application/json`", ""},
  };
  for (const auto& c : cases) {
    const auto& a = c.asked;
    HttpResponse r = test::request(server->port(), a.method, a.target, a.headers, a.body);
    EXPECT_EQ(r.status, c.status) << a.what;
    EXPECT_EQ(r.header("content-type"), "application/json") << a.what;
    EXPECT_EQ(r.header("allow"), c.allow) << a.what;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << a.what << ": " << r.body;
    auto body = json::read<exchange::ErrorReply>(*doc);
    ASSERT_TRUE(body) << a.what << ": " << r.body;
    EXPECT_EQ(body->error.code, c.code) << a.what;
    // The 404 and 405 rows leave the wording open, but a blank message still fails them.
    if (c.message.empty()) {
      EXPECT_FALSE(body->error.message.empty()) << a.what;
    } else {
      EXPECT_EQ(body->error.message, c.message) << a.what;
    }
  }
}

TEST(ApiRefusals, TheEngineApiServiceRefusesAsItAlwaysHas) {
  test::Service service;
  struct Case {
    Asked asked;
    int status;
    std::string content_type;
    std::string body;
    std::string allow;
  };
  const std::string plain = "text/plain; charset=utf-8";
  const std::string login = "/api/v1/auth/login";
  // No row carries a token, so the first two show that routing comes before authentication: DELETE
  // on /api/v1/config gives 405, while GET on the same path gets as far as the 401. The 404 and
  // 405 answers have empty bodies yet still declare a text type.
  const Case cases[] = {
      {{"unknown path", "GET", "/api/v1/nowhere", {}, ""}, 404, plain, "", ""},
      {{"wrong method", "DELETE", "/api/v1/config", {}, ""}, 405, plain, "", "GET,HEAD,PUT"},
      {{"too large a body", "POST", login, json_type, too_large}, 413, plain,
       "Failed to buffer the request body: length limit exceeded", ""},
      {{"not JSON", "POST", login, text_type, "{}"}, 415, plain,
       "Expected request with `Content-Type: application/json`", ""},
      {{"no token", "GET", "/api/v1/config", {}, ""}, 401, "application/json",
       R"({"ok":false,"data":null,"error":"Authentication required"})", ""},
  };
  for (const auto& c : cases) {
    const auto& a = c.asked;
    HttpResponse r = test::request(service.port(), a.method, a.target, a.headers, a.body);
    EXPECT_EQ(r.status, c.status) << a.what;
    EXPECT_EQ(r.header("content-type"), c.content_type) << a.what;
    EXPECT_EQ(r.body, c.body) << a.what;
    EXPECT_EQ(r.header("allow"), c.allow) << a.what;
  }
}

}  // namespace
}  // namespace moonwake
