/*
 * Checks how request bodies and query strings become typed records before a handler runs, and
 * which status and exact text a refusal carries. The body tests wrap small handlers with
 * with_json_body and call them directly with a Request, so no server is involved. Malformed JSON
 * gives 400, well-formed JSON of the wrong shape gives 422, and a bad query string gives 400. The
 * replies are compared as whole strings, so rewording a message breaks these tests.
 */
#include "api/request.hpp"

#include <gtest/gtest.h>

namespace moonwake::api {
namespace {

struct Pair {
  std::int32_t a = 0;
};
// The reader that with_json_body<Pair> relies on; it asks for one field, so other keys in the body
// go unread.
void read_value(const json::Value& v, const std::string& path, Pair& out) {
  json::Object o(v, path);
  o.field("a", out.a);
}

TEST(WithJsonBody, SyntaxThenShapeThenHandler) {
  auto handler = with_json_body<Pair>([](const ApiState&, const Pair& p) { return ApiResponse<int>::success(p.a * 2); });
  ApiState state;
  struct Case {
    std::string body;
    unsigned status;
    std::string reply;
  };
  // A repeated key is valid JSON syntax, so it is refused as a shape error with 422, like the
  // missing field. In the first case 21 is doubled to 42, which shows that the handler ran.
  const Case cases[] = {
      {R"({"a":21,"b":"ignored"})", 200, R"({"ok":true,"data":42,"error":null})"},
      {R"({"b":1})", 422, "Failed to deserialize the JSON body into the target type: a: missing field `a`"},
      {R"({"a":1,"a":2})", 422, "Failed to deserialize the JSON body into the target type: a: duplicate field `a`"},
  };
  for (const auto& c : cases) {
    Request r;
    r.body = c.body;
    Reply reply = handler(state, r);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  // The parser's own reason follows the prefix, so just the start of the reply is compared.
  Request bad;
  bad.body = "{nope";
  Reply reply = handler(state, bad);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_TRUE(reply.body.starts_with("Failed to parse the request body as JSON: ")) << reply.body;
}

TEST(WithJsonBody, NulBytesAndByteOrderMarksAreMalformed) {
  auto handler = with_json_body<Pair>([](const ApiState&, const Pair& p) { return ApiResponse<int>::success(p.a); });
  ApiState state;
  using namespace std::string_literals;
  struct Case {
    std::string body, reason;
  };
  const Case cases[] = {
      {"{\"a\":1}\0{\"a\":2}"s, "parse error at line 1, column 8: invalid character U+0000 (NUL)"},
      {"{\"a\":1}\0"s, "parse error at line 1, column 8: invalid character U+0000 (NUL)"},
      {"{\n  \"a\":\"x\0y\"}"s, "parse error at line 2, column 9: invalid character U+0000 (NUL)"},
      {"\xEF\xBB\xBF{\"a\":1}", "parse error at line 1, column 1: a byte-order mark (U+FEFF) is not allowed"},
  };
  for (const auto& c : cases) {
    Request r;
    r.body = c.body;
    Reply reply = handler(state, r);
    EXPECT_EQ(reply.status, 400u) << c.reason;
    EXPECT_EQ(reply.body, std::string(json_syntax_prefix) + c.reason);
  }
}

}  // namespace
}  // namespace moonwake::api

namespace moonwake::api {
namespace {

TEST(ReadQuery, ListingRecords) {
  struct Case {
    std::string query;
    std::string result;  // the record written as JSON, or "error: " and the reason
  };
  // Values are percent-decoded before they are parsed: %2B10 becomes +10 and reads as 10, while a
  // bare + becomes a space, so +5 is refused as " 5". 3000000000 is above the int32 maximum of
  // 2147483647. Unknown keys such as x are ignored, but a repeated known key is refused.
  const Case cases[] = {
      {"limit=20&offset=40", R"({"category":null,"status":null,"limit":20,"offset":40})"},
      {"", R"({"category":null,"status":null,"limit":null,"offset":null})"},
      {"category=nhl&status=settled&x=1", R"({"category":"nhl","status":"settled","limit":null,"offset":null})"},
      {"limit=%2B10&offset=-3", R"({"category":null,"status":null,"limit":10,"offset":-3})"},
      {"category=Weather", "error: category: unknown variant `Weather`, expected one of `weather`, `political`, "
                           "`nhl`, `nba`, `mlb`, `other`"},
      {"limit=3000000000", "error: limit: number `3000000000` does not fit in i32"},
      {"limit=abc", "error: limit: invalid digit found in `abc`, expected i32"},
      {"limit=1.5", "error: limit: invalid digit found in `1.5`, expected i32"},
      {"limit=", "error: limit: cannot parse i32 from ``"},
      {"limit=%2B-1", "error: limit: cannot parse i32 from `+-1`"},
      {"limit=+5", "error: limit: invalid digit found in ` 5`, expected i32"},
      {"limit=1&limit=2", "error: limit: duplicate field `limit`"},
  };
  for (const auto& c : cases) {
    auto r = read_query<TradeListRequest>(c.query);
    std::string got = r ? json::to_text(*r) : "error: " + r.error();
    EXPECT_EQ(got, c.result) << c.query;
  }
}

TEST(WithQuery, RefusesWithTheFixedPrefix) {
  auto handler = with_query<MarketListRequest>(
      [](const ApiState&, const MarketListRequest& q) { return ApiResponse<std::int32_t>::success(q.limit.value_or(50)); });
  ApiState state;
  Request ok;
  ok.query = "limit=7";
  EXPECT_EQ(handler(state, ok).body, R"({"ok":true,"data":7,"error":null})");
  Request bad;
  // The handler reads just the limit, yet a bad offset refuses the request, since the whole record
  // is read first.
  bad.query = "offset=x";
  Reply reply = handler(state, bad);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "Failed to deserialize query string: offset: invalid digit found in `x`, expected i32");
}

}  // namespace
}  // namespace moonwake::api
