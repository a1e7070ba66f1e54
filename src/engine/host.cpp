/*
 * Brings the engine service up from a config file and takes it down again on a signal. `run` loads
 * the config, blocks the signals and calls `Host::start`, which opens the store, fills it in demo
 * mode, and builds the one `ApiState` that the trading engine and the API server share. Commands
 * published on the event hub go to the trader or, when none runs, to a thread that only logs them.
 * That thread ends when the hub closes, so `Host::stop` must close the hub before joining it.
 */
#include "engine/host.hpp"

#include "engine/exchange_setup.hpp"

#include <csignal>
#include <cstdlib>
#include <random>

#include "auth/auth.hpp"
#include "api/routes/auth.hpp"
#include "api/routes/config.hpp"
#include "api/routes/dashboard.hpp"
#include "api/routes/exchange.hpp"
#include "api/routes/health.hpp"
#include "api/routes/markets.hpp"
#include "api/routes/mlb.hpp"
#include "api/routes/noaa.hpp"
#include "api/routes/positions.hpp"
#include "api/routes/scan.hpp"
#include "api/routes/scanners.hpp"
#include "api/routes/setup.hpp"
#include "api/routes/signals.hpp"
#include "api/routes/trades.hpp"
#include "api/routes/weather.hpp"
#include "api/ws/router.hpp"
#include "exchange/signing.hpp"
#include "shared/categories.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"
#include "store/trading_config.hpp"
#include "engine/schema.hpp"
#include "store/query.hpp"
#include "shared/log.hpp"

namespace moonwake::engine {

namespace {
auto logger() {
  static auto l = log::get("moonwake::engine::host");
  return l;
}

constexpr std::size_t pool_size = 4;

// A file found at the store's path after the store there went away is taken when it is a store
// of ours, or an empty file that becomes one.
Expected<Done, store::Error> usable_store(store::Connection& conn) {
  // The tables come first: an empty file has no `engine_state` yet, and the probe below would turn
  // it away.
  auto schema = ensure_schema(conn);
  if (!schema) return unexpected(schema.error());
  // Preparing the statement is the whole test: it fails if the table or either column is absent,
  // and LIMIT 0 says that no row is wanted.
  if (auto state = conn.prepare("SELECT key, value FROM engine_state LIMIT 0"); !state) {
    return unexpected(store::Error{"it is not a Moonwake store: " + state.error().message});
  }
  return Done{};
}
}  // namespace

std::vector<api::Router> all_routers() {
  // In the order of the route table.
  return {api::health::router(),    api::auth::router(),    api::config::router(),    api::setup::router(),
          api::dashboard::router(), api::signals::router(), api::trades::router(),    api::markets::router(),
          api::ws::router(),        api::positions::router(), api::scanners::router(), api::scan::router(),
          api::mlb::router(),       api::noaa::router(),    api::weather::router(), api::exchange_status::router()};
}

// Body of the listener thread, for a host without a trader. It blocks until the hub closes, so it
// needs a thread of its own; both arguments are taken by value so that the thread owns them.
void log_engine_commands(bus::Receiver receiver, std::string why) {
  auto commands = log::get("moonwake::engine::commands");
  for (;;) {
    auto next = receiver.next_blocking();
    if (std::holds_alternative<bus::Receiver::Closed>(next)) return;
    // Falling behind does not end the loop: the lost events are counted in the log and reading
    // goes on with the next one.
    if (auto* lagged = std::get_if<bus::Receiver::Lagged>(&next)) {
      commands->warn("missed {} events", lagged->missed);
      continue;
    }
    // This reference points into what `next` holds, so it is good for this turn of the loop only.
    const ServerEvent& event = std::get<bus::PublishedPtr>(next)->event;
    if (auto* scan = std::get_if<events::ScanTrigger>(&event)) {
      commands->info("ScanTrigger received: {} (no scan runs: {})", scan->scanner, why);
    } else if (std::holds_alternative<events::CloseAllPositions>(event)) {
      commands->info("CloseAllPositions received (no order is placed: {})", why);
    } else if (auto* close = std::get_if<events::CloseSelectedPositions>(&event)) {
      commands->info("CloseSelectedPositions received for {} tickers (no order is placed: {})", close->tickers.size(),
                     why);
    }
  }
}

namespace {

// Fills the store with the demo kit's sample history unless it already holds some; answers
// whether it did.
Expected<bool, std::string> fill_demo_store(store::Connection& conn, const DemoOptions& demo, std::uint64_t seed) {
  // The three counts are added into one number, so a single row in any of these tables is enough:
  // 0 trades, 2 signals and 0 markets give 2, and nothing is filled in.
  auto rows = store::query_one<std::int64_t>(
      conn, "SELECT (SELECT COUNT(*) FROM trades) + (SELECT COUNT(*) FROM trade_signals) + (SELECT COUNT(*) FROM markets)",
      {}, [](const store::Row& r) { return r.int64(0); });
  if (!rows) return unexpected("cannot read the store: " + rows.error().message);
  if (*rows && **rows > 0) {
    logger()->info("the store already holds data: demo data is not added");
    return false;
  }
  if (auto filled = demo.kit->fill_store(conn, demo.size, seed); !filled) return unexpected(filled.error());
  return true;
}

}  // namespace

// Fails only for the store, the demo setup or the API server, with the exit status `run` is to
// return. A trading engine that cannot start is no failure here: the service runs on without it
// and reports why.
Expected<std::unique_ptr<Host>, HostError> Host::start(const EngineConfig& config, const DemoOptions& demo) {
  // A short secret still works, but anyone holding one token can search for it offline and then
  // sign tokens of their own, the owner's among them.
  if (config.jwt_secret.size() < strong_secret_bytes) {
    logger()->warn("`jwt_secret` is shorter than {} bytes: a user holding a token can recover it and sign tokens "
                   "as the owner; use {} random hex characters",
                   strong_secret_bytes, 2 * strong_secret_bytes);
  }
  const std::string store_path = config.database.string();
  auto pool = store::Pool::open(store_path, store::Pool::Options{pool_size, usable_store});
  if (!pool) return unexpected(HostError{1, "cannot open the store " + store_path + ": " + pool.error().message});
  {
    // The inner scope lets go of the writer before the demo filling below asks for it again.
    auto conn = (*pool)->writer();
    // A missing writer and a failed schema end up in the same error, so one check covers both. On
    // success the value tells whether the tables were new.
    auto created = conn ? ensure_schema(**conn) : unexpected(conn.error());
    if (!created) {
      return unexpected(HostError{1, "cannot create the store's tables in " + store_path + ": " +
                                         created.error().message});
    }
    if (*created) logger()->info("created a new store at {}", store_path);
  }
  // The service still starts and reads; the user learns here why every change fails.
  if (auto blocked = (*pool)->write_blocker()) {
    logger()->error("the store {} cannot be written ({}): changes fail until it and its -wal and -shm files are "
                    "writable",
                    store_path, blocked->message);
  }
  // Zero means no seed was given and one is drawn; 7 stays 7. The same value goes to the sample
  // history and to `start_engine`, so both are built from one seed.
  std::uint64_t seed = demo.seed != 0 ? demo.seed : std::random_device{}();
  if (demo.enabled && !demo.kit) return unexpected(HostError{2, "demo mode is not part of this program"});
  if (demo.enabled) {
    auto conn = (*pool)->writer();
    if (!conn) return unexpected(HostError{1, "cannot fill the demo store: " + conn.error().message});
    auto filled = fill_demo_store(**conn, demo, seed);
    if (!filled) return unexpected(HostError{1, filled.error()});
    // Only a store filled just now gets a new paper account; a restart on a filled store keeps its
    // own. This has to precede `start_engine`, which hands the account file to the paper exchange.
    if (*filled) set_aside_paper_account(config.database);
  }

  auto state = std::make_shared<api::ApiState>();
  state->jwt_secret = config.jwt_secret;
  state->started_at = std::chrono::steady_clock::now();
  state->db = *pool;
  state->events = bus::EventHub::create(event_hub_capacity, event_hub_bytes);
  const ExchangeSettings& ex = config.exchange;
  // Production moves real money, and only when live trading is switched on as well.
  bool production = ex.environment == ExchangeEnvironment::Production;
  // Paper gives true and none gives false; production gives false until `live_trading` is set. The
  // monitor below also gets `production && live_trading`, which stays false for paper although
  // paper trades.
  bool trades = ex.environment != ExchangeEnvironment::None && (!production || ex.live_trading);
  state->production = production;
  state->exchange = std::make_shared<bus::ExchangeMonitor>(std::string(environment_word(ex.environment)),
                                                           production && ex.live_trading, trades, ex.key_file);

  api::ServerOptions options;
  options.port = config.port;
  options.allowed_origins = config.allowed_origins;
  options.authenticate = [](const api::ApiState& s, std::string_view authorization) {
    return auth::authenticate(authorization, s.jwt_secret);
  };

  std::unique_ptr<Host> host(new Host());
  // Set before anything that can fail: `stop` uses `state_` without a null check, and the
  // destructor calls it on an early return too.
  host->state_ = state;
  // Three outcomes: an engine with a trader, an engine without one (exchange = "none"), and an
  // error. The last two start the logging thread instead.
  if (auto engine = start_engine(config, demo.enabled ? demo.kit.get() : nullptr, seed, state); engine && engine->trader) {
    host->paper_ = std::move(engine->paper);
    host->trader_ = std::move(engine->trader);
    host->weather_ = std::move(engine->weather);
    host->demo_services_ = std::move(engine->demo_services);
    if (host->weather_) host->weather_->start();
    // Listening from before the first request, so that no approval is missed.
    host->trader_->start();
    if (host->paper_) logger()->info("paper exchange on {}", host->paper_->base_url());
  } else if (engine) {
    logger()->info("exchange = \"none\": no exchange and no trading loop; the service serves the store alone");
    state->exchange->trading("halted", "No trading engine runs in this process (exchange = \"none\"): another engine fills the store");
    // `subscribe` runs here, on the starting thread, so the subscription exists before the new
    // thread does and before the server takes requests.
    host->listener_ = std::thread(log_engine_commands, state->events->subscribe(),
                                  "no trading engine runs in this process (exchange = \"none\")");
  } else {
    logger()->error("the trading engine does not run: {}", engine.error());
    state->exchange->failed(engine.error());
    state->exchange->trading("halted", "The trading engine did not start: " + engine.error());
    host->listener_ = std::thread(log_engine_commands, state->events->subscribe(), "the trading engine did not start");
  }
  auto server = api::Server::start(host->state_, api::RouteTable(all_routers()), options);
  // Returning here destroys `host`, whose destructor stops whatever was already started.
  if (!server) return unexpected(HostError{1, server.error()});
  host->server_ = std::move(*server);
  logger()->info("engine API service listening on http://127.0.0.1:{} (store: {})", host->port(),
                 config.database.string());
  return host;
}

// After `run` has called `stop` this calls it a second time, so each step in `stop` has to bear
// being repeated.
Host::~Host() { stop(); }

// Users stop before what they use: first the trader and the weather rig, then the demo data
// services and the paper exchange they talk to, and the API server after them.
void Host::stop() {
  if (trader_) trader_->stop();
  if (weather_) weather_->stop();
  demo_services_.reset();
  if (paper_) paper_->stop();
  if (server_) server_->stop();
  // The server's stop closes the hub; a start that failed before the server has to close it here.
  state_->events->close();
  // Joining before the hub is closed would wait forever, since the listener leaves its loop on
  // `Closed` alone.
  if (listener_.joinable()) listener_.join();
}

// Returns the process's exit status: 2 for a config that does not load, the host's own status when
// it fails to start, 0 after a signal.
int run(const std::filesystem::path& config_file, const DemoOptions& demo) {
  auto config = load_config(config_file);
  if (!config) {
    logger()->error("{}", config.error());
    return 2;
  }

  // Threads started from here on inherit the blocked signals; this thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // `sigwait` needs the signals blocked; unblocked, their default action would end the process
  // without `stop`.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto host = Host::start(*config, demo);
  if (!host) {
    logger()->error("{}", host.error().message);
    return host.error().exit_status;
  }
  int received = 0;
  // The signal is taken as an ordinary return from this call, not in a handler, so the shutdown
  // below is free to log, lock and join threads.
  sigwait(&signals, &received);
  logger()->info("stopping on {}", received == SIGINT ? "SIGINT" : "SIGTERM");
  (*host)->stop();
  logger()->info("stopped");
  return 0;
}

}  // namespace moonwake::engine
