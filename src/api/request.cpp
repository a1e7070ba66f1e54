/*
 * Turns one query value into a number or a string for read_query, which puts the key before any
 * reason returned here; nullopt means the value was read.
 */
#include "api/request.hpp"

#include <charconv>

#include "shared/text.hpp"

namespace moonwake::api {

namespace {
// `name` only words the messages, while Int is what the text is parsed as, so a caller must keep
// the two in step.
template <class Int>
std::optional<std::string> integer_from_text(std::string_view text, Int& out, std::string_view name) {
  switch (parse_decimal(text, out)) {
    case DecimalText::Ok: return std::nullopt;
    case DecimalText::NoDigits: return "cannot parse " + std::string(name) + " from `" + std::string(text) + "`";
    case DecimalText::OutOfRange: return "number `" + std::string(text) + "` does not fit in " + std::string(name);
    // Falls to the return after the switch, so every path ends in an answer.
    case DecimalText::Invalid: break;
  }
  return "invalid digit found in `" + std::string(text) + "`, expected " + std::string(name);
}
}  // namespace

std::optional<std::string> from_text(std::string_view text, std::int32_t& out) {
  return integer_from_text(text, out, "i32");
}
std::optional<std::string> from_text(std::string_view text, std::int64_t& out) {
  return integer_from_text(text, out, "i64");
}
// Takes any text as it stands, even empty, so it never gives a reason.
std::optional<std::string> from_text(std::string_view text, std::string& out) {
  out = text;
  return std::nullopt;
}

}  // namespace moonwake::api
