// The desktop's jwt_secret line reader, through the file it reads (config.toml in the working
// directory) and on the text directly: both answer the same, and an answer is a non-empty part
// of one line of the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check.hpp"
#include "desktop/commands.hpp"
#include "shared/json.hpp"

using namespace moonwake;
using fuzz::check;

namespace {
std::filesystem::path folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of its own: the reader looks at ./config.toml.
  std::string pattern = (std::filesystem::temp_directory_path() / "moonwake-fuzz-secret-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) std::abort();
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = json::is_valid_utf8(text);
  const auto from_text = desktop::jwt_secret_from(text);
  // A write and a read of a file cost far more than the reader: one input in 16 (by its length,
  // so an input always takes the same path) goes through the file.
  if (size % 16 == 0) {
    {
      std::ofstream file("config.toml", std::ios::binary | std::ios::trunc);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    check(desktop::read_jwt_secret() == (utf8 ? from_text : std::nullopt), "the file and its text answer alike");
  }
  if (from_text) {
    check(!from_text->empty(), "a secret is never empty");
    check(from_text->find('\n') == std::string::npos, "a secret is part of one line");
    check(text.find(*from_text) != std::string_view::npos, "a secret is part of the text");
    check(!utf8 || json::is_valid_utf8(*from_text), "a secret read from UTF-8 is UTF-8");
  }
  return 0;
}
