// Version 4 UUIDs, written lower-case hyphenated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace moonwake {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid nil() { return {}; }
  // Random bits from the operating system's source, with the version 4 and variant bits set.
  static Uuid random_v4();
  // Hyphenated (36), simple (32 hex), braced or "urn:uuid:" forms, in either letter case.
  static std::optional<Uuid> parse(std::string_view text);

  std::string to_string() const;
  bool operator==(const Uuid&) const = default;
};

void write_value(json::Writer& w, const Uuid& u);
void read_value(const json::Value& v, const std::string& path, Uuid& out);

}  // namespace moonwake
