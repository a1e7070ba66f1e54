// moonwake-engine: hosts the engine API service over the store.
#include <cstdio>
#include <string_view>

#include "engine/host.hpp"

namespace {
constexpr const char* usage =
    "usage: moonwake-engine [--config PATH]\n"
    "  --config PATH   the engine's config.toml (default: config.toml in this directory)\n";
}

int main(int argc, char** argv) {
  std::filesystem::path config = "config.toml";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "moonwake-engine: unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  }
  return moonwake::engine::run(config);
}
