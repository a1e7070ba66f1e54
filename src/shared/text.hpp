// Small text helpers shared by the service and the desktop shell.
#pragma once

#include <string_view>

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

}  // namespace moonwake
