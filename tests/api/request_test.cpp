#include "api/request.hpp"

#include <gtest/gtest.h>

namespace moonwake::api {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string in;
    bool plus;
    std::string out;
  };
  const Case cases[] = {
      {"new%20york", false, "new york"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%E2%9C%A8", false, "\u2728"},
      {"%zz%4", false, "%zz%4"},
      {"100%", false, "100%"},
      {"%2F", false, "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus), c.out) << c.in;
}

TEST(ParseForm, PairsInOrder) {
  auto pairs = parse_form("limit=5&category=nhl&&flag&q=a%26b+c&limit=6");
  std::vector<std::pair<std::string, std::string>> want = {
      {"limit", "5"}, {"category", "nhl"}, {"flag", ""}, {"q", "a&b c"}, {"limit", "6"}};
  EXPECT_EQ(pairs, want);
  EXPECT_TRUE(parse_form("").empty());
}

TEST(JsonContentType, ApplicationJsonAndPlusJsonOnly) {
  struct Case {
    const char* type;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {"application/problem+json;charset=utf-8", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"application/x-www-form-urlencoded", false},
      {"", false},
      {"json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.type), c.json) << c.type;
}

struct Pair {
  std::int32_t a = 0;
};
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
  Request bad;
  bad.body = "{nope";
  Reply reply = handler(state, bad);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_TRUE(reply.body.starts_with("Failed to parse the request body as JSON: ")) << reply.body;
}

}  // namespace
}  // namespace moonwake::api
