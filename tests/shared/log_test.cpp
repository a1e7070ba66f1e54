// Logged values cannot forge lines or drive a terminal: every message is escaped before any sink.
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include <gtest/gtest.h>

#include "shared/log.hpp"

namespace moonwake::log {
namespace {

using namespace std::string_literals;

TEST(LogEscape, ControlCharactersAndBrokenUtf8AreWrittenOut) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text, {braces} and a \\ backslash", "plain text, {braces} and a \\ backslash"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"nul\0here"s, "nul\\x00here"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as UTF-8: NEL, CSI and the last of them; the next character is text.
      {"a\xC2\x85z", "a\\u0085z"},
      {"\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009b\\u009f"},
      {"no\xC2\xA0" "break", "no\xC2\xA0" "break"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x99 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x99 \xE2\x80\xA8"},
      // Bytes that are not UTF-8: a lone C1 byte, a cut sequence, an overlong form, a surrogate.
      {"\x85", "\\x85"},
      {"\xE2\x82", "\\xe2\\x82"},
      {"\xC0\x8A", "\\xc0\\x8a"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"end\xC2", "end\\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(needs_escape(c.in), c.in != c.out) << testing::PrintToString(c.in);
  }
}

// Whatever the target, the level or a sink's own pattern, a message is one line.
TEST(LogEscape, EveryLoggerWritesOneLinePerMessage) {
  auto before = get("moonwake::test::before");
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l %n: %v");
  add_sink(sink);
  struct Removed {
    spdlog::sink_ptr sink;
    ~Removed() { remove_sink(sink); }
  } removed{sink};  // the stream ends with this test; later lines of the process must not reach it
  before->warn("name {} ({})", "Eve\ninfo forged: line", "e@x");
  get("moonwake::test::after")->error("{}", "tab\there\x1b[0m");
  before->info("untouched: {}", "caf\xC3\xA9");
  EXPECT_EQ(out.str(),
            "warning moonwake::test::before: name Eve\\ninfo forged: line (e@x)\n"
            "error moonwake::test::after: tab\\there\\x1b[0m\n"
            "info moonwake::test::before: untouched: caf\xC3\xA9\n");
}

}  // namespace
}  // namespace moonwake::log
