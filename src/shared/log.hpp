// Structured logging: every line has a level, a target (the module that writes it) and a message.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace moonwake::log {

// The logger of one target, created on first use; all targets share one sink on standard error.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Only lines at this level or above are written (default: info).
void set_level(spdlog::level::level_enum level);

// Sends every target's lines to this sink as well (tests read what was logged).
void add_sink(spdlog::sink_ptr sink);

}  // namespace moonwake::log
