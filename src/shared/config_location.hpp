// Where both programs find config.toml: the path given with --config, else config.toml in the
// working directory when it is there (a source checkout run with `make run`), else the user's
// configuration folder, which is what an installed program started from the menu gets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace moonwake {

// Reads one environment variable; none when unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

struct UserFolders {
  std::filesystem::path config;  // $XDG_CONFIG_HOME/moonwake, else ~/.config/moonwake
  std::filesystem::path data;    // $XDG_DATA_HOME/moonwake, else ~/.local/share/moonwake
};

// None when neither the XDG variable nor HOME gives an absolute folder.
std::optional<UserFolders> user_folders(const EnvLookup& env = process_env);

inline constexpr const char* config_file_name = "config.toml";

// The engine's port when its configuration names none.
inline constexpr std::uint16_t default_engine_port = 3847;

struct ConfigLocation {
  std::filesystem::path file;
  bool in_user_folder = false;  // the caller may create it there
};

// The rule above. None only when nothing was given, ./config.toml is absent and there is no home.
std::optional<ConfigLocation> locate_config(const std::optional<std::filesystem::path>& given,
                                            const std::filesystem::path& working_dir,
                                            const EnvLookup& env = process_env);

}  // namespace moonwake
