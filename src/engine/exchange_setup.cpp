#include "engine/exchange_setup.hpp"

#include <cstdlib>

#include "exchange/signing.hpp"
#include "shared/categories.hpp"
#include "shared/log.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"

namespace moonwake::engine {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::host");
  return l;
}

// The paper account is kept beside the store, in every mode.
std::filesystem::path paper_account_file(const std::filesystem::path& store_path) {
  return store_path.parent_path() / "paper-account.json";
}

}  // namespace

void set_aside_paper_account(const std::filesystem::path& store_path) {
  auto file = paper_account_file(store_path);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  auto aside = file;
  aside += "." + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count()) +
           ".old";
  std::filesystem::rename(file, aside, ec);
  if (ec) {
    logger()->warn("cannot move the earlier paper account {} aside: {}", file.string(), ec.message());
  } else {
    logger()->info("a new demo store starts a new paper account; the earlier one is kept as {}", aside.string());
  }
}

namespace {

// The engine's own key for the paper exchange, created private beside the store on first use,
// so that its requests are signed and checked like any other.
Expected<exchange::SigningKey, std::string> paper_key(const std::filesystem::path& store_path) {
  auto file = store_path.parent_path() / "paper-key.pem";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return exchange::SigningKey::create(file);
  auto loaded = exchange::SigningKey::load(file);
  if (!loaded) return unexpected(loaded.error().message);
  return std::move(*loaded);
}


// The exchange client and the trading loop for the configured environment: the paper exchange
// in this process unless an address is given, else the exchange (or a paper exchange elsewhere)
// with the user's key; with exchange = "none", neither.
}  // namespace

Expected<Engine, std::string> start_engine(const EngineConfig& config, const DemoKit* kit, std::uint64_t seed,
                                           const std::shared_ptr<const api::ApiState>& state) {
  const ExchangeSettings& ex = config.exchange;
  // Another engine fills the store: this one must neither write to it nor announce on its own.
  if (ex.environment == ExchangeEnvironment::None) return Engine{};
  Engine engine;
  exchange::ClientOptions client;
  client.tier = ex.tier;
  trading::TraderOptions options;
  options.orders_allowed = ex.environment != ExchangeEnvironment::Production || ex.live_trading;
  options.production = ex.environment == ExchangeEnvironment::Production;
  std::vector<std::unique_ptr<engine::scanners::Scanner>> scanners;

  if (ex.environment == ExchangeEnvironment::Paper && !ex.url) {
    auto key = paper_key(config.database);
    if (!key) return unexpected("the paper exchange's key: " + key.error());
    auto verifying = exchange::VerifyingKey::from_pem(key->public_pem());
    if (!verifying) return unexpected("the paper exchange's key: " + verifying.error());
    paper::LocalOptions local;
    if (kit) {
      local = kit->exchange_options(seed, std::move(*verifying));
      // A new account starts with what the sample history left.
      if (double left = store::read_balance(*state->db->acquire()); left > 0) {
        local.exchange.starting_balance = Dollars::from_double(left);
      }
    } else {
      local.key = std::move(*verifying);
      // Paper trading on the exchange's own markets: its public data, read without a key.
      // The config file's address, else the environment's (tests point it at loopback), else
      // the exchange's own.
      std::string address = *default_exchange_url(ExchangeEnvironment::Production);
      if (const char* given = std::getenv("MOONWAKE_MARKET_DATA_URL"); given && *given) address = given;
      auto data = exchange::parse_base_address(ex.market_data_url.value_or(address));
      if (!data) return unexpected("market_data_url: " + data.error());
      paper::PublicSource source;
      source.client.base = *data;
      source.client.tier = ex.tier;
      for (const auto& row : categories::all()) {
        for (auto series : row.series) source.series.emplace_back(json::word(row.category), series);
      }
      local.source = std::move(source);
      logger()->info("paper trading on the exchange's markets, read from {}", data->url(""));
    }
    local.account_file = paper_account_file(config.database);
    // Its budget and the client's pace are one, so that neither waits on the other.
    constexpr exchange::Tier local_tier = exchange::Tier::Advanced;
    local.tier = local_tier;
    auto started = paper::LocalExchange::start(std::move(local));
    if (!started) return unexpected(started.error());
    engine.paper = std::move(*started);
    client.base = *exchange::parse_base_address(engine.paper->base_url());
    client.tier = local_tier;
    client.key = std::make_shared<const exchange::SigningKey>(std::move(*key));
    client.key_id = [] { return std::optional<std::string>("paper"); };
    if (kit) {
      // Quick clocks, so that what happens on the paper exchange shows within seconds.
      options.reconcile_every = std::chrono::seconds(3);
      options.sync_every = std::chrono::seconds(5);
      scanners = kit->scanners(engine.paper->service()->exchange, seed);
    }
  } else {
    auto base = exchange::parse_base_address(ex.url ? *ex.url : *default_exchange_url(ex.environment));
    if (!base) return unexpected("exchange_url: " + base.error());
    client.base = *base;
    if (auto key = exchange::SigningKey::load(ex.key_file)) {
      client.key = std::make_shared<const exchange::SigningKey>(std::move(*key));
    } else {
      // Market data still syncs; the account waits for a key, and the status says what is wrong.
      logger()->warn("{}", key.error().message);
    }
    std::shared_ptr<store::Pool> pool = state->db;
    client.key_id = [pool]() -> std::optional<std::string> {
      auto id = store::state_value(*pool->acquire(), "kalshi_api_key_id");
      if (!id || id->empty()) return std::nullopt;
      return id;
    };
  }
  if (config.scanners) {
    SourcesConfig sources = config.sources;
    WeatherCadence cadence;
    if (kit) {
      // Demo mode's scanners read the stand-ins, on the quick clocks of its short-lived markets.
      auto services = kit->data_services(seed);
      if (!services) return unexpected("demo mode's data services: " + services.error());
      sources = services->sources;
      engine.demo_services = std::move(services->running);
      cadence = demo_cadence();
    }
    auto weather = weather_parts(sources, state->db, state->events, cadence);
    if (!weather) return unexpected(weather.error());
    scanners.push_back(std::move(weather->scanner));
    engine.weather = std::move(weather->rig);
  }
  engine.trader = std::make_unique<trading::Trader>(trading::Shared{state->db, state->events, state->exchange}, std::make_unique<exchange::ExchangeClient>(std::move(client)),
                                                    std::move(options), engine::scanners::Registry(std::move(scanners)));
  return engine;
}

}  // namespace moonwake::engine
