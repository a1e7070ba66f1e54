// Small text helpers shared by the service and the desktop shell.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace moonwake {

// Compares two texts ignoring the letter case of ASCII letters.
constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A host name that can only mean this machine: localhost (any case), ::1 (bracketed or not) or
// 127.0.0.0/8 in dotted decimal.
constexpr bool is_loopback_host(std::string_view host) {
  if (iequals_ascii(host, "localhost") || host == "::1" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

enum class DecimalText { Ok, NoDigits, Invalid, OutOfRange };

// An integer written in decimal with an optional sign ("+5", "-5"; not "+-5", " 5" or "5x").
template <class Int>
DecimalText parse_decimal(std::string_view text, Int& out) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return DecimalText::NoDigits;
  }
  if (digits.empty()) return DecimalText::NoDigits;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) return DecimalText::OutOfRange;
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return DecimalText::Invalid;
  return DecimalText::Ok;
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is ill-formed (an
// overlong form, a surrogate, a value past U+10FFFF, a missing or stray continuation byte).
constexpr std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace moonwake
