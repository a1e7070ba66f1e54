// The strict JSON reader fed raw bytes, then every request record a route reads from a body.
// A record that reads must write back into text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/routes/positions.hpp"
#include "api/routes/scanners.hpp"
#include "api/routes/setup.hpp"
#include "check.hpp"
#include "shared/api.hpp"
#include "shared/json.hpp"

using namespace moonwake;
using fuzz::check;

namespace {

template <class T>
void read_as(const json::Value& doc) {
  auto record = json::read<T>(doc);
  if (!record) {
    check(!record.error().path.empty(), "a refusal names the path of the field");
    return;
  }
  const std::string written = json::to_text(*record);
  auto again = json::parse(written);
  check(again.has_value(), "a written record parses");
  auto reread = json::read<T>(*again);
  check(reread.has_value(), "a written record reads back");
  check(json::to_text(*reread) == written, "a record reads back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse(text);
  if (!doc) return 0;
  // Strict: what was read is all that was sent (a NUL ends no document) and nothing more.
  check(text.find('\0') == std::string_view::npos, "a document with a NUL byte is refused");
  check(!text.starts_with("\xEF\xBB\xBF"), "a document with a byte-order mark is refused");

  // The document itself: written anew, it parses to the same text, plain and sorted.
  const std::string written = json::to_text(*doc);
  auto again = json::parse(written);
  check(again.has_value(), "a written document parses");
  check(json::to_text(*again) == written, "a written document is stable");
  check(json::is_valid_utf8(written), "written JSON is UTF-8");
  const std::string sorted = json::to_text(json::Sorted{*doc});
  check(json::parse(sorted).has_value(), "a sorted document parses");

  read_as<LoginRequest>(*doc);
  read_as<RegisterRequest>(*doc);
  read_as<RefreshTokenRequest>(*doc);
  read_as<UpdateConfigRequest>(*doc);
  read_as<ApproveSignalRequest>(*doc);
  read_as<RejectSignalRequest>(*doc);
  read_as<ScanTriggerRequest>(*doc);
  read_as<api::positions::CloseSelectedRequest>(*doc);
  read_as<api::scanners::ToggleRequest>(*doc);
  read_as<api::setup::SaveKalshiKeysRequest>(*doc);

  if (auto keys = json::read<api::setup::SaveKalshiKeysRequest>(*doc)) {
    const std::string trimmed = api::setup::trim_white_space(keys->api_key_id);
    check(keys->api_key_id.find(trimmed) != std::string::npos, "trimming keeps a part of the text");
    check(json::is_valid_utf8(trimmed), "trimming UTF-8 leaves UTF-8");
  }
  return 0;
}
