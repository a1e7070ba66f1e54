// The engine's config.toml: the keys this host reads. Other keys belong to the trading engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exchange/pacing.hpp"

#include "shared/config_location.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine {

inline constexpr std::uint16_t default_port = default_engine_port;

// A jwt_secret shorter than this is accepted with a warning at start; create_config writes this
// many random bytes.
inline constexpr std::size_t strong_secret_bytes = 32;

// The desktop page's origin and the browser-served interface.
std::vector<std::string> default_allowed_origins();

// Where orders go: the paper exchange on this machine (the default), the exchange's demo
// environment (mock funds), production, which trades only with live_trading set as well, or
// nowhere: the service alone over a store another engine fills.
enum class ExchangeEnvironment { Paper, Demo, Production, None };

struct ExchangeSettings {
  ExchangeEnvironment environment = ExchangeEnvironment::Paper;
  std::optional<std::string> url;  // exchange_url: the API's base address instead of the environment's
  // market_data_url: where the paper exchange reads the exchange's public market data (no key,
  // no account); production's address by default.
  std::optional<std::string> market_data_url;
  bool live_trading = false;
  exchange::Tier tier = exchange::Tier::Basic;  // rate_tier
  std::filesystem::path key_file;               // keys/kalshi-private.pem beside the config file
};

// The environment's own base address; none for the paper exchange, which runs on this machine,
// and none where no exchange is reached.
std::optional<std::string> default_exchange_url(ExchangeEnvironment environment);
std::string_view environment_word(ExchangeEnvironment environment);

// Where the data services the scanners read are: each key of the [sources] table, with the
// service's own address by default. Plain http only to loopback addresses.
struct SourcesConfig {
  std::string nws = "https://api.weather.gov";
  std::string open_meteo = "https://api.open-meteo.com/v1";
  std::string open_meteo_ensemble = "https://ensemble-api.open-meteo.com/v1";
  std::string open_meteo_previous_runs = "https://previous-runs-api.open-meteo.com/v1";
  std::string ncei = "https://www.ncei.noaa.gov/access/services/data/v1";
  std::optional<std::string> open_meteo_apikey;  // for commercial use; a secret, never logged
  std::string contact;                           // named in the weather service's User-Agent
};

struct EngineConfig {
  std::string jwt_secret;
  std::filesystem::path database;  // default: moonwake.db beside the config file
  std::uint16_t port = default_port;
  std::vector<std::string> allowed_origins = default_allowed_origins();
  ExchangeSettings exchange;
  // false: no scanner, data source or ingestion runs; the service, market sync, reconciliation
  // and execution go on.
  bool scanners = true;
  SourcesConfig sources;
};

// Reads the file. The error is one line naming the file and the key; it never holds the secret.
Expected<EngineConfig, std::string> load_config(const std::filesystem::path& file);

// Writes a new configuration at `file` (mode 0600, its folder 0700) with a fresh random
// jwt_secret and the store in `data_folder` (created, 0700). Never replaces an existing file.
Expected<Done, std::string> create_config(const std::filesystem::path& file,
                                          const std::filesystem::path& data_folder);

}  // namespace moonwake::engine
