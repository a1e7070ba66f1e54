// The window needs an engine to talk to: when none answers on the configured port at start, the
// engine installed beside the window's own program is started, detached, so that it outlives the
// window just as an engine started by hand does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "shared/config_location.hpp"

namespace moonwake::desktop {

// The `port` key of that configuration file; the default when the file, or the key, is absent or
// unreadable (the engine refuses such a file itself, and says why).
std::uint16_t configured_port(const std::optional<std::filesystem::path>& config_file);

// True when GET /health on the loopback port answers 200 within the limit.
bool engine_answers(std::uint16_t port, std::chrono::milliseconds limit);

// Starts `engine` (with --config when a file is given) in a session of its own, its output
// discarded, and reaped at once so it never waits on the window. False when it cannot be run.
bool start_engine_detached(const std::filesystem::path& engine,
                           const std::optional<std::filesystem::path>& config_file);

// The whole rule, run once before the window loads: the window's configuration file, its port,
// and moonwake-engine beside /proc/self/exe; after starting one it waits (up to 10 s) for it to
// answer. Any failure leaves the window to show the engine as unreachable.
void ensure_engine_running();

}  // namespace moonwake::desktop
