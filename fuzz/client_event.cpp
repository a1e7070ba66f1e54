// The WebSocket command decoder fed raw frames' text. A command that decodes encodes into text
// that decodes to the same command. What a client sends reaches the log (ids, refusal reasons),
// so the frame's text, escaped as every logged message is, must make one plain line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "shared/events.hpp"
#include "shared/json.hpp"
#include "shared/log.hpp"

using namespace moonwake;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string logged = log::escape(text);
  check(log::needs_escape(text) == (logged != text), "escaping changes exactly what needs it");
  check(json::is_valid_utf8(logged), "an escaped message is UTF-8");
  for (std::size_t i = 0; i < logged.size(); ++i) {
    const auto c = static_cast<unsigned char>(logged[i]);
    const bool c1 = c == 0xC2 && i + 1 < logged.size() && static_cast<unsigned char>(logged[i + 1]) < 0xA0;
    check(c >= 0x20 && c != 0x7F && !c1, "an escaped message holds no control character");
  }

  auto event = decode_client_event(text);
  if (!event) {
    check(!event.error().empty(), "a refusal says why");
    return 0;
  }
  const std::string encoded = encode(*event);
  auto again = decode_client_event(encoded);
  check(again.has_value(), "an encoded command decodes");
  check(again->index() == event->index(), "an encoded command keeps its type");
  check(encode(*again) == encoded, "an encoded command decodes as itself");
  return 0;
}
