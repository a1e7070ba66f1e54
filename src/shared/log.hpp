// Structured logging: every line has a level, a target (the module that writes it) and a message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace moonwake::log {

// The logger of one target, created on first use; all targets share one sink on standard error.
// Every message reaches the sinks through escape(): values from clients (a display name, a
// signal id) cannot start a line of their own or drive the terminal.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Only lines at this level or above are written (default: info).
void set_level(spdlog::level::level_enum level);

// Sends every target's lines to this sink as well (tests read what was logged).
void add_sink(spdlog::sink_ptr sink);
// Stops sending lines to a sink given to add_sink.
void remove_sink(const spdlog::sink_ptr& sink);

// The text with control characters written out: "\n", "\r", "\t", other C0 characters and DEL
// as "\xNN", C1 characters (U+0080 to U+009F) as "\u0085", and bytes that are not UTF-8 as
// "\xNN". Everything else, other text included, is kept as it is.
std::string escape(std::string_view text);
// Whether escape() would change the text.
bool needs_escape(std::string_view text);

}  // namespace moonwake::log
