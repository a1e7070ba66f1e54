/*
 * Checks how request text is taken apart: percent escapes, form pairs and the test for a JSON
 * content type. Each test feeds a table or one string to a single function and compares the
 * result, with no state shared between them.
 */
#include "net/request_text.hpp"

#include <gtest/gtest.h>

namespace moonwake::net {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string in;
    bool plus;
    std::string out;
  };
  // A plus becomes a space only when the flag is set. An escape without two hex digits, such as
  // the cut-off %4, stays as written.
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
  // The gap in && gives no pair, and a repeated key keeps both. Splitting must precede decoding,
  // or %26 would break q in two.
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

}  // namespace
}  // namespace moonwake::net
