// moonwake-engine: hosts the engine API service over the store.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/backtest/weather.hpp"
#include "engine/config.hpp"
#include "engine/demo/kit.hpp"
#include "engine/host.hpp"
#include "shared/config_location.hpp"
#include "shared/version.hpp"

namespace {
constexpr const char* usage =
    "usage: moonwake-engine [--config PATH] [--demo [--demo-seed N] [--demo-size N]]\n"
    "       moonwake-engine backtest weather --from YYYY-MM-DD --to YYYY-MM-DD [--city KEY]...\n"
    "                       [--config PATH] [--json FILE]\n"
    "       moonwake-engine --help | --version\n"
    "  --config PATH     the configuration file (default: ./config.toml when present, else\n"
    "                    $XDG_CONFIG_HOME/moonwake/config.toml, created on first start)\n"
    "  --demo            fill an empty store with sample history and trade on a paper exchange\n"
    "                    in this process, the weather scanner over local stand-ins of its data\n"
    "                    services and sample scanners for the rest (no real money, no network)\n"
    "  --demo-seed N     make the sample data reproducible\n"
    "  --demo-size N     generate N trades (and signals and markets in proportion)\n"
    "  backtest weather  fit and score the weather model on the history the [sources] services\n"
    "                    keep, day by day at leads of 1-3 days, and print a table (--json FILE\n"
    "                    writes the report); --city KEY, again for each city (default: all)\n"
    "  --help            print this help\n"
    "  --version         print the version\n";

// The service keeps up to 1,024 connections besides the store's files and its own; the usual
// soft limit of 1,024 descriptors would run out before that.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(limit.rlim_max, 8192);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}
}

int main(int argc, char** argv) {
  // Large blocks (request bodies, parsed documents, events) get mappings of their own, handed
  // back when freed, and free memory at the top of each heap goes back soon. Left to adjust
  // themselves, both thresholds rise after the first large block is freed, and a burst of large
  // requests would leave hundreds of megabytes behind.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  if (argc >= 2 && std::string_view(argv[1]) == "backtest") {
    if (argc < 3 || std::string_view(argv[2]) != "weather") {
      std::fprintf(stderr, "moonwake-engine: backtest takes `weather`\n%s", usage);
      return 2;
    }
    std::vector<std::string_view> args(argv + 3, argv + argc);
    auto command = moonwake::engine::backtest::parse_weather_command(args);
    if (!command) {
      std::fprintf(stderr, "moonwake-engine: backtest weather: %s\n", command.error().c_str());
      return 2;
    }
    return moonwake::engine::backtest::run_weather_command(*command, stdout, stderr);
  }
  std::optional<std::filesystem::path> given;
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
      given = argv[++i];
    } else if (arg == "--demo") {
      demo.enabled = true;
      demo.kit = moonwake::engine::demo::kit();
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
    } else if (arg == "--version") {
      std::puts("moonwake-engine " MOONWAKE_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "moonwake-engine: unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  }
  std::error_code ec;
  auto location = moonwake::locate_config(given, std::filesystem::current_path(ec));
  if (!location) {
    std::fputs("moonwake-engine: no config.toml here and no home folder to keep one in; use --config PATH\n", stderr);
    return 2;
  }
  if (location->in_user_folder && !std::filesystem::exists(location->file, ec)) {
    auto folders = moonwake::user_folders();
    auto made = moonwake::engine::create_config(location->file, folders->data);
    // Another start may have written it a moment ago; that one is as good.
    if (!made && !std::filesystem::exists(location->file, ec)) {
      std::fprintf(stderr, "moonwake-engine: %s\n", made.error().c_str());
      return 2;
    }
    if (made) {
      std::fprintf(stderr, "moonwake-engine: wrote %s with a new random jwt_secret (mode 0600); the store is in %s\n",
                   location->file.c_str(), folders->data.c_str());
    }
  }
  raise_descriptor_limit();
  return moonwake::engine::run(location->file, demo);
}
