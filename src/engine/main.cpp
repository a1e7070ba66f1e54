// moonwake-engine: hosts the engine API service over the store.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/host.hpp"

namespace {
constexpr const char* usage =
    "usage: moonwake-engine [--config PATH] [--demo [--demo-seed N] [--demo-size N]]\n"
    "  --config PATH     the engine's config.toml (default: config.toml in this directory)\n"
    "  --demo            fill an empty store with sample data and keep it moving (simulated trading)\n"
    "  --demo-seed N     make the sample data reproducible\n"
    "  --demo-size N     generate N trades (and signals and markets in proportion)\n";
}

int main(int argc, char** argv) {
  std::filesystem::path config = "config.toml";
  moonwake::engine::DemoOptions demo;
  auto number = [&](int& i) -> long long {
    if (i + 1 >= argc) return -1;
    char* end = nullptr;
    long long v = std::strtoll(argv[++i], &end, 10);
    return (end && *end == '\0' && v > 0) ? v : -1;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (arg == "--demo") {
      demo.enabled = true;
    } else if (arg == "--demo-seed" || arg == "--demo-size") {
      long long v = number(i);
      if (v < 0 || (arg == "--demo-size" && v > 10'000'000)) {
        std::fprintf(stderr, "moonwake-engine: %.*s takes a positive number\n%s", static_cast<int>(arg.size()),
                     arg.data(), usage);
        return 2;
      }
      if (arg == "--demo-seed") {
        demo.seed = static_cast<std::uint64_t>(v);
      } else {
        demo.size = static_cast<int>(v);
      }
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "moonwake-engine: unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  }
  return moonwake::engine::run(config, demo);
}
