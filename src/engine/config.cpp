/*
 * Turns the engine's TOML file into an EngineConfig, and writes a first such file. load_config
 * starts from the defaults, overrides them key by key and returns at the first value it cannot
 * use, so a caller gets either a complete configuration or one error. create_config draws a random
 * secret, makes the folders and then the file, whose jwt_secret, database and port load_config can
 * read back.
 */
#include "engine/config.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/http_client.hpp"

#include <toml++/toml.h>

namespace moonwake::engine {

std::optional<std::string> default_exchange_url(ExchangeEnvironment environment) {
  switch (environment) {
    case ExchangeEnvironment::Paper: return std::nullopt;
    case ExchangeEnvironment::Demo: return "https://external-api.demo.kalshi.co/trade-api/v2";
    case ExchangeEnvironment::Production: return "https://external-api.kalshi.com/trade-api/v2";
    case ExchangeEnvironment::None: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view environment_word(ExchangeEnvironment environment) {
  // Indexed by the enum's value, so the words must stand in the order Paper, Demo, Production,
  // None.
  static constexpr std::array<std::string_view, 4> words = {"paper", "demo", "production", "none"};
  return words[static_cast<std::size_t>(environment)];
}

std::vector<std::string> default_allowed_origins() {
  return {"app://moonwake", "http://localhost:5173", "http://127.0.0.1:5173"};
}

Expected<EngineConfig, std::string> load_config(const std::filesystem::path& file) {
  std::string name = file.string();
  std::error_code ec;
  // The overload with an error code does not throw: a folder, a missing file and a path that
  // cannot be examined all end in this error.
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
  // Names the file, the key and the rule. For jwt_secret, `what` must not contain the value, or
  // the secret would end up in the message.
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
    // A relative path counts from the config file's folder, not the working directory: data/m.db
    // in /srv/engine/config.toml means /srv/engine/data/m.db.
    std::filesystem::path p = db->as_string()->get();
    config.database = p.is_absolute() ? p : file.parent_path() / p;
  }

  if (const toml::node* port = table.get("port")) {
    if (!port->is_integer()) return key_error("port", "must be an integer from 1 to 65535");
    // Checked at full width before the cast: as a 16-bit number 65536 would wrap to 0.
    std::int64_t value = **port->as_integer();
    if (value < 1 || value > 65535) return key_error("port", "must be an integer from 1 to 65535");
    config.port = static_cast<std::uint16_t>(value);
  }

  if (const toml::node* origins = table.get("allowed_origins")) {
    const toml::array* list = origins->as_array();
    if (list == nullptr) return key_error("allowed_origins", "must be an array of strings");
    // The list replaces the defaults rather than adding to them, so an empty array leaves no
    // origin at all.
    config.allowed_origins.clear();
    for (const auto& item : *list) {
      if (!item.is_string()) return key_error("allowed_origins", "must be an array of strings");
      config.allowed_origins.push_back(**item.as_string());
    }
  }

  ExchangeSettings& ex = config.exchange;
  // Whole, so that the interface can name the very file to put there.
  std::error_code absolute_failed;
  auto folder = std::filesystem::absolute(file, absolute_failed).parent_path();
  // If the path could not be made absolute, the folder is used as given. The field is set for
  // every environment, and the file need not exist yet.
  ex.key_file = (absolute_failed ? file.parent_path() : folder) / "keys" / "kalshi-private.pem";
  if (const toml::node* env = table.get("exchange")) {
    // Anything but a string becomes an empty word, which matches no environment and ends in the
    // same error as a misspelt one.
    std::string_view word = env->is_string() ? std::string_view(env->as_string()->get()) : std::string_view{};
    if (word == "paper") {
      ex.environment = ExchangeEnvironment::Paper;
    } else if (word == "demo") {
      ex.environment = ExchangeEnvironment::Demo;
    } else if (word == "production") {
      ex.environment = ExchangeEnvironment::Production;
    } else if (word == "none") {
      ex.environment = ExchangeEnvironment::None;
    } else {
      return key_error("exchange", "must be \"paper\", \"demo\", \"production\" or \"none\"");
    }
  }
  // Either address stays unset when its key is absent. parse_base_address serves only as a test:
  // the text is stored as written.
  for (auto [key, target] : {std::pair{"exchange_url", &ex.url}, std::pair{"market_data_url", &ex.market_data_url}}) {
    const toml::node* url = table.get(key);
    if (!url) continue;
    if (!url->is_string()) return key_error(key, "must be a string");
    if (auto base = net::parse_base_address(url->as_string()->get()); !base) {
      return key_error(key, "is not usable: " + base.error());
    }
    *target = url->as_string()->get();
  }
  if (const toml::node* live = table.get("live_trading")) {
    if (!live->is_boolean()) return key_error("live_trading", "must be true or false");
    ex.live_trading = **live->as_boolean();
  }
  if (const toml::node* tier = table.get("rate_tier")) {
    // A value that is not a string and an unknown tier name both give nullopt, hence one message
    // for the two.
    auto parsed = tier->is_string() ? exchange::parse_tier(tier->as_string()->get()) : std::nullopt;
    if (!parsed) return key_error("rate_tier", "must be one of basic, advanced, expert, premier, paragon, prime, prestige");
    ex.tier = *parsed;
  }
  if (const toml::node* scanners = table.get("scanners")) {
    if (!scanners->is_boolean()) return key_error("scanners", "must be true or false");
    config.scanners = **scanners->as_boolean();
  }
  if (const toml::node* node = table.get("sources")) {
    const toml::table* sources = node->as_table();
    if (!sources) return key_error("sources", "must be a table");
    SourcesConfig& src = config.sources;
    // Pairs each key with the field it overrides, so that one loop checks them all; a field whose
    // key is absent keeps its default address.
    const std::pair<std::string_view, std::string*> addresses[] = {
        {"nws", &src.nws},
        {"open_meteo", &src.open_meteo},
        {"open_meteo_ensemble", &src.open_meteo_ensemble},
        {"open_meteo_previous_runs", &src.open_meteo_previous_runs},
        {"ncei", &src.ncei}};
    for (const auto& [key, target] : addresses) {
      const toml::node* url = sources->get(key);
      std::string full = "sources." + std::string(key);
      if (!url) continue;
      if (!url->is_string()) return key_error(full, "must be a string");
      if (auto base = net::parse_base_address(url->as_string()->get()); !base) {
        return key_error(full, "is not usable: " + base.error());
      }
      *target = url->as_string()->get();
    }
    if (const toml::node* key = sources->get("open_meteo_apikey")) {
      if (!key->is_string()) return key_error("sources.open_meteo_apikey", "must be a string");
      // An empty key counts as none: the field stays nullopt instead of holding an empty string.
      if (!key->as_string()->get().empty()) src.open_meteo_apikey = key->as_string()->get();
    }
    if (const toml::node* contact = sources->get("contact")) {
      if (!contact->is_string()) return key_error("sources.contact", "must be a string");
      src.contact = contact->as_string()->get();
    }
  }
  return config;
}

namespace {

// Reads errno, so call it straight after the system call that failed.
std::string os_error(const std::filesystem::path& path, std::string_view what) {
  return path.string() + ": " + std::string(what) + ": " + std::strerror(errno);
}

// Creates the folder and any missing parents, private to the user.
Expected<Done, std::string> private_folder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // For a/b/c this tries a, a/b and a/b/c. What already exists is passed over and keeps its
    // mode; 0700 applies only to folders made here.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(os_error(partial, "cannot create"));
  }
  return Done{};
}

// A TOML basic string: the folder may hold quotes or backslashes.
std::string toml_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Unescaped, a quote would end the string early and a backslash would start an escape.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Expected<Done, std::string> create_config(const std::filesystem::path& file,
                                          const std::filesystem::path& data_folder) {
  unsigned char bytes[strong_secret_bytes];
  // Drawn before anything is created, so a failure here leaves nothing on disk.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return unexpected(file.string() + ": no random source for jwt_secret");
  static constexpr char hex[] = "0123456789abcdef";
  std::string secret;
  // Two hex digits a byte: 0xAF gives a, then f. 32 bytes make 64 characters, none of which needs
  // escaping in TOML.
  for (unsigned char b : bytes) {
    secret += hex[b >> 4];
    secret += hex[b & 15];
  }
  if (auto made = private_folder(file.parent_path()); !made) return made;
  if (auto made = private_folder(data_folder); !made) return made;

  const std::string text =
      "# Moonwake engine configuration. jwt_secret signs sign-in tokens: keep this file private.\n"
      "jwt_secret = \"" + secret + "\"\n"
      "database = " + toml_string((data_folder / "moonwake.db").string()) + "\n"
      "port = " + std::to_string(default_port) + "\n";
  // O_EXCL: two programs starting at once must not write two different secrets.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(os_error(file, "cannot create"));
  ssize_t written = ::write(fd, text.data(), text.size());
  // A short write counts as a failure, and fsync runs only after a full one.
  bool ok = written == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // The partial file is removed, or O_EXCL would refuse the next attempt.
  if (!ok) {
    ::unlink(file.c_str());
    return unexpected(file.string() + ": cannot write the new configuration");
  }
  return Done{};
}

}  // namespace moonwake::engine
