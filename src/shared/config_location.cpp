#include "shared/config_location.hpp"

#include <cstdlib>

namespace moonwake {
namespace {

// An XDG variable counts only when it holds an absolute path; otherwise the default under HOME.
std::optional<std::filesystem::path> xdg_folder(const EnvLookup& env, const char* name, const char* fallback) {
  if (auto value = env(name); value && !value->empty()) {
    std::filesystem::path p = *value;
    if (p.is_absolute()) return p;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    std::filesystem::path p = *home;
    if (p.is_absolute()) return p / fallback;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<UserFolders> user_folders(const EnvLookup& env) {
  auto config = xdg_folder(env, "XDG_CONFIG_HOME", ".config");
  auto data = xdg_folder(env, "XDG_DATA_HOME", ".local/share");
  if (!config || !data) return std::nullopt;
  return UserFolders{*config / "moonwake", *data / "moonwake"};
}

std::optional<ConfigLocation> locate_config(const std::optional<std::filesystem::path>& given,
                                            const std::filesystem::path& working_dir, const EnvLookup& env) {
  if (given) return ConfigLocation{*given, false};
  std::error_code ec;
  std::filesystem::path local = working_dir / config_file_name;
  // A folder or broken link named config.toml still counts as present: the start then fails on
  // it and says so, rather than quietly using another file.
  auto type = std::filesystem::symlink_status(local, ec).type();
  if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
    return ConfigLocation{std::filesystem::path(config_file_name), false};
  }
  auto folders = user_folders(env);
  if (!folders) return std::nullopt;
  return ConfigLocation{folders->config / config_file_name, true};
}

}  // namespace moonwake
