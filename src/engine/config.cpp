#include "engine/config.hpp"

#include <toml++/toml.h>

namespace moonwake::engine {

std::vector<std::string> default_allowed_origins() {
  return {"app://moonwake", "http://localhost:5173", "http://127.0.0.1:5173"};
}

Expected<EngineConfig, std::string> load_config(const std::filesystem::path& file) {
  std::string name = file.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    return unexpected(name + ": no such configuration file");
  }
  toml::table table;
  try {
    table = toml::parse_file(name);
  } catch (const toml::parse_error& e) {
    return unexpected(name + ":" + std::to_string(e.source().begin.line) + ": not valid TOML: " +
                      std::string(e.description()));
  }

  EngineConfig config;
  auto key_error = [&](std::string_view key, std::string_view what) {
    return unexpected(name + ": `" + std::string(key) + "` " + std::string(what));
  };

  const toml::node* secret = table.get("jwt_secret");
  if (secret == nullptr) return key_error("jwt_secret", "is missing; it must be a non-empty string");
  if (!secret->is_string()) return key_error("jwt_secret", "must be a string");
  config.jwt_secret = **secret->as_string();
  if (config.jwt_secret.empty()) return key_error("jwt_secret", "must not be empty");

  config.database = file.parent_path() / "moonwake.db";
  if (const toml::node* db = table.get("database")) {
    if (!db->is_string() || db->as_string()->get().empty()) return key_error("database", "must be a non-empty string");
    std::filesystem::path p = db->as_string()->get();
    config.database = p.is_absolute() ? p : file.parent_path() / p;
  }

  if (const toml::node* port = table.get("port")) {
    if (!port->is_integer()) return key_error("port", "must be an integer from 1 to 65535");
    std::int64_t value = **port->as_integer();
    if (value < 1 || value > 65535) return key_error("port", "must be an integer from 1 to 65535");
    config.port = static_cast<std::uint16_t>(value);
  }

  if (const toml::node* origins = table.get("allowed_origins")) {
    const toml::array* list = origins->as_array();
    if (list == nullptr) return key_error("allowed_origins", "must be an array of strings");
    config.allowed_origins.clear();
    for (const auto& item : *list) {
      if (!item.is_string()) return key_error("allowed_origins", "must be an array of strings");
      config.allowed_origins.push_back(**item.as_string());
    }
  }
  return config;
}

}  // namespace moonwake::engine
