/*
 * Covers the JSON layer from text to typed values and back. parse turns text into a document that
 * keeps its members as written, read converts that into a C++ type through read_value overloads,
 * and Writer and to_text produce text again. Parsing reports a position in the text, while reading
 * reports the path of the offending field, so the two kinds of error are tested apart. The Sample
 * and Inner records stand for real ones.
 */
#include "shared/json.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace moonwake::json {
namespace {

// A small record with the kinds of field real records have.
struct Inner {
  bool flag = false;
};
// Only note may be missing from a document, because it is optional. The initial values of the
// other members are no fallback: a missing count is an error, not 0.
struct Sample {
  std::string name;
  std::int32_t count = 0;
  double ratio = 0;
  std::optional<std::string> note;
  Inner inner;
  std::vector<std::int64_t> ids;
};

// Overloads like this one are how read learns a record type. They sit in the same namespace as the
// record, so argument-dependent lookup finds them, also for Inner as a member of Sample.
void read_value(const Value& v, const std::string& path, Inner& out) {
  Object o(v, path);
  o.field("flag", out.flag);
}

void read_value(const Value& v, const std::string& path, Sample& out) {
  // The path given here becomes the prefix for errors in the fields below, which is how a fault in
  // a nested record is reported as "inner.flag" and one in a list as "ids[1]".
  Object o(v, path);
  o.field("name", out.name);
  o.field("count", out.count);
  o.field("ratio", out.ratio);
  o.field("note", out.note);
  o.field("inner", out.inner);
  o.field("ids", out.ids);
}

TEST(JsonRead, AcceptsRecordsInAnyKeyOrderAndIgnoresUnknownKeys) {
  auto doc = parse(R"({"ids":[1,-2],"inner":{"flag":true,"x":1},"ratio":2,"count":7,"name":"a","extra":[{}]})");
  ASSERT_TRUE(doc);
  auto s = read<Sample>(*doc);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->name, "a");
  EXPECT_EQ(s->count, 7);
  EXPECT_EQ(s->ratio, 2.0);  // an integer reads as a double
  // The document has no "note" key, and for an optional that is a normal result, not an error.
  EXPECT_FALSE(s->note.has_value());
  EXPECT_TRUE(s->inner.flag);
  EXPECT_EQ(s->ids, (std::vector<std::int64_t>{1, -2}));
}

TEST(JsonRead, RefusesWithPathAndReason) {
  // Holds the valid fields other than count, without braces, so that a case can put its own count
  // in front, or none at all. Used alone it gives the missing field case.
  const std::string base = R"("name":"a","ratio":1.5,"inner":{"flag":false},"ids":[])";
  struct Case {
    std::string doc;
    std::string error;
  };
  const Case cases[] = {
      {"{" + base + "}", "count: missing field `count`"},
      {R"({"count":1,"count":2,)" + base + "}", "count: duplicate field `count`"},
      {R"({"count":"5",)" + base + "}", "count: invalid type: string \"5\", expected i32"},
      {R"({"count":2.5,)" + base + "}", "count: invalid type: floating point `2.5`, expected i32"},
      {R"({"count":3000000000,)" + base + "}", "count: invalid value: integer `3000000000`, expected i32"},
      {R"({"count":-2147483649,)" + base + "}", "count: invalid value: integer `-2147483649`, expected i32"},
      {R"({"count":null,)" + base + "}", "count: invalid type: null, expected i32"},
      {R"({"count":1,"name":"a","ratio":1,"inner":{"flag":1},"ids":[]})",
       "inner.flag: invalid type: integer `1`, expected a boolean"},
      {R"({"count":1,"name":"a","ratio":1,"inner":{},"ids":[]})", "inner.flag: missing field `flag`"},
      {R"({"count":1,"name":"a","ratio":1,"inner":{"flag":true},"ids":[1,"x"]})",
       "ids[1]: invalid type: string \"x\", expected i64"},
      {R"({"count":1,"name":"a","ratio":"1","inner":{"flag":true},"ids":[]})",
       "ratio: invalid type: string \"1\", expected f64"},
      {"[1]", ".: invalid type: a sequence, expected a map"},
  };
  // Each document must parse, since its fault lies in the content and not in the syntax. A number
  // of the wrong kind is an "invalid type", as 2.5 for an i32, while an integer that does not fit
  // is an "invalid value": 3000000000 exceeds the i32 maximum of 2147483647. A fault in the
  // document itself has the path ".".
  for (const auto& c : cases) {
    auto doc = parse(c.doc);
    ASSERT_TRUE(doc) << c.doc;
    auto s = read<Sample>(*doc);
    ASSERT_FALSE(s) << c.doc;
    EXPECT_EQ(s.error().text(), c.error) << c.doc;
  }
}

// Duplicates are refused only for fields the record reads. Inner never asks for "other", so its
// repetition does not matter.
TEST(JsonRead, UnknownKeysMayRepeat) {
  auto doc = parse(R"({"flag":true,"other":1,"other":2})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(read<Inner>(*doc));
}

TEST(JsonRead, IntegerRanges) {
  struct Case {
    const char* text;
    // Whether the text can be read as each integer type. The cases sit on the edges: 2147483648 is
    // one too many for i32 but fits the other two, and -1 fits both signed types but not u64. 1.0
    // fits none, since a number written with a fraction is not taken as an integer, even a whole
    // one.
    bool i32_ok, i64_ok, u64_ok;
  };
  const Case cases[] = {
      {"2147483647", true, true, true},
      {"-2147483648", true, true, false},
      {"2147483648", false, true, true},
      {"9223372036854775807", false, true, true},
      {"9223372036854775808", false, false, true},
      {"18446744073709551615", false, false, true},
      {"-1", true, true, false},
      {"1.0", false, false, false},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(bool(read<std::int32_t>(*doc)), c.i32_ok) << c.text;
    EXPECT_EQ(bool(read<std::int64_t>(*doc)), c.i64_ok) << c.text;
    EXPECT_EQ(bool(read<std::uint64_t>(*doc)), c.u64_ok) << c.text;
  }
}

TEST(JsonRead, EnumerationWordsAreExact) {
  static constexpr std::array<std::string_view, 3> words = {"weather", "political", "nhl"};
  auto good = parse(R"("political")");
  ASSERT_TRUE(good);
  // The result is the word's position in the list, so "political" gives 1. The order of such a
  // list must therefore match the enumeration it is converted to.
  EXPECT_EQ(read_word(*good, ".", words), 1u);

  auto bad = parse(R"("Weather")");
  ASSERT_TRUE(bad);
  try {
    read_word(*bad, "category", words);
    // Reached only if read_word returns normally; it reports a refusal by throwing ReadFailure,
    // unlike read, whose result carries the error.
    FAIL() << "capital letter accepted";
  } catch (const ReadFailure& f) {
    EXPECT_EQ(f.error.text(), "category: unknown variant `Weather`, expected one of `weather`, `political`, `nhl`");
  }
}

TEST(JsonParse, RefusesMalformedDocumentsWithAPosition) {
  // Covers empty and cut-off input, a missing value, a trailing comma, text after the document, a
  // misspelt literal, a byte that is not UTF-8 and single quotes.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1}x", "nul", "\"\xff\"", "{'a':1}"}) {
    auto doc = parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_FALSE(doc.error().empty());
    // The JSON library starts its exception messages with this tag; it must not reach the caller.
    EXPECT_EQ(doc.error().find("[json.exception"), std::string::npos) << doc.error();
  }
  auto doc = parse("{\"a\":\n  tru}");
  ASSERT_FALSE(doc);
  // The broken literal stands after the line break, so the position has to count lines, not just
  // characters.
  EXPECT_NE(doc.error().find("line 2"), std::string::npos) << doc.error();
}

TEST(JsonParse, RefusesNestingBeyondTheLimit) {
  // Tests both sides of the limit: max_depth nested arrays are accepted and one more is refused.
  // The brackets are balanced in both texts, so depth is the only possible reason for the refusal.
  std::string deep(max_depth + 1, '[');
  deep += std::string(max_depth + 1, ']');
  EXPECT_FALSE(parse(deep));
  std::string ok(max_depth, '[');
  ok += std::string(max_depth, ']');
  EXPECT_TRUE(parse(ok));
}

// Members are stored as a sequence rather than a map. A map would drop one of the two "a" entries,
// and the duplicate field error could then no longer be raised while reading.
TEST(JsonParse, KeepsDuplicateKeysInOrder) {
  auto doc = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[2].first, "a");
  EXPECT_EQ(doc->members[2].second.uint_value, 3u);
}

TEST(JsonWrite, NumbersInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.12, "0.12"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {105.5, "105.5"},
      {1e21, "1e+21"},
      {123456789012.0, "123456789012.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Doubles keep a mark of their type, so 1.0 is not written as 1, and they use as many digits as
  // reading back the same value takes: 0.1 + 0.2 needs 17. NaN and the infinities have no JSON
  // form and become null, so they are left out of the way back. The sign of -0.0 is checked by the
  // text alone, because -0.0 == 0.0.
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.value), c.text);
    if (std::isfinite(c.value)) {
      auto back = parse(to_text(c.value));
      ASSERT_TRUE(back);
      EXPECT_EQ(*read<double>(*back), c.value) << c.text;
    }
  }
  EXPECT_EQ(to_text(std::int32_t{-5}), "-5");
  EXPECT_EQ(to_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
}

TEST(JsonWrite, StringsEscapedAndRepaired) {
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"a\nb\tc\x01", R"("a\nb\tc\u0001")"},
      {"\u2014 \u2728", "\"\u2014 \u2728\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xe2\x80", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // Quotes, backslashes and control characters are escaped, while valid UTF-8 passes unchanged.
  // Invalid bytes are replaced by U+FFFD one by one instead of failing the write: the two bytes of
  // the cut sequence give two replacement characters, the three of the surrogate give three.
  for (const auto& c : cases) EXPECT_EQ(to_text(c.value), c.text);
}

TEST(JsonWrite, ObjectsKeepTheWrittenOrderAndNulls) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.field("z", 1);
  w.field("a", std::optional<double>{});
  // key writes only the name, so a value has to follow; here it is the array opened on the next
  // line. The writer places the commas itself, also between the empty object and the boolean.
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.boolean(true);
  w.end_array();
  w.field("v", std::vector<std::string>{"x", "y"});
  w.end_object();
  EXPECT_EQ(out, R"({"z":1,"a":null,"list":[{},true],"v":["x","y"]})");
}

}  // namespace
}  // namespace moonwake::json
