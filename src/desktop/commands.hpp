// The commands the interface may call through the desktop bridge. Platform-neutral: a window
// back end hands a command name here and delivers the reply to its page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moonwake::desktop {

inline constexpr std::string_view engine_ws_url = "ws://localhost:3847/ws";
inline constexpr std::string_view engine_base_url = "http://localhost:3847";

// The `jwt_secret` value of a configuration text, read line by line rather than as TOML, so the
// result matches what the engine is given byte for byte for every way the key is written.
std::optional<std::string> jwt_secret_from(std::string_view text);
// The same over config.toml in the working directory or, when that is absent, the user's
// configuration file; read on every call, so the shell signs with the engine's secret. None when
// the file is missing, unreadable or not UTF-8.
std::optional<std::string> read_jwt_secret();

struct CommandReply {
  bool ok = false;
  std::string text;  // the result as JSON when ok, otherwise the error text
};

// Runs the named command. None when the name is not one of ours (exact, case-sensitive).
std::optional<CommandReply> run_command(std::string_view name);

}  // namespace moonwake::desktop
