/*
 * Creates, parses and prints 16-byte identifiers, and carries them through JSON as strings.
 * Reading accepts several layouts in either letter case while writing has just one, so parsing a
 * text and printing it again normalises it. The JSON reader goes through the same parser and
 * reports a wrong kind of value separately from a malformed string.
 */
#include "shared/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace moonwake {

Uuid Uuid::random_v4() {
  Uuid u;
  std::size_t filled = 0;
  while (filled < u.bytes.size()) {
    // A call may deliver fewer bytes than asked for, so each round continues after those already
    // filled.
    ssize_t n = ::getrandom(u.bytes.data() + filled, u.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source: nothing safe to hand out
    }
    filled += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
  // 0x4B, 0xFF into 0xBF.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:"))) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid u;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The first digit of a pair fills the high half: "a7" gives 0xA0, then 0xA7. The OR relies on
    // the bytes starting at zero.
    u.bytes[nibble / 2] = static_cast<std::uint8_t>(u.bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return u;
}

std::string Uuid::to_string() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

void write_value(json::Writer& w, const Uuid& u) { w.string(u.to_string()); }

void read_value(const json::Value& v, const std::string& path, Uuid& out) {
  if (v.kind != json::Value::Kind::String) json::fail_type(v, path, "a UUID string");
  auto u = Uuid::parse(v.string);
  if (!u) json::fail(path, "invalid value: " + v.describe() + ", expected a UUID");
  out = *u;
}

}  // namespace moonwake
