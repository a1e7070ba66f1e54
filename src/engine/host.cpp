#include "engine/host.hpp"

#include <csignal>
#include <random>

#include "api/auth.hpp"
#include "api/routes/auth.hpp"
#include "api/routes/config.hpp"
#include "api/routes/dashboard.hpp"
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
#include "engine/demo.hpp"
#include "engine/sample_data.hpp"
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
}  // namespace

std::vector<api::Router> all_routers() {
  // In the order of the route table.
  return {api::health::router(),    api::auth::router(),    api::config::router(),    api::setup::router(),
          api::dashboard::router(), api::signals::router(), api::trades::router(),    api::markets::router(),
          api::ws::router(),        api::positions::router(), api::scanners::router(), api::scan::router(),
          api::mlb::router(),       api::noaa::router(),    api::weather::router()};
}

void log_engine_commands(api::Receiver receiver) {
  auto commands = log::get("moonwake::engine::commands");
  for (;;) {
    auto next = receiver.next_blocking();
    if (std::holds_alternative<api::Receiver::Closed>(next)) return;
    if (auto* lagged = std::get_if<api::Receiver::Lagged>(&next)) {
      commands->warn("missed {} events", lagged->missed);
      continue;
    }
    const ServerEvent& event = std::get<api::PublishedPtr>(next)->event;
    if (auto* scan = std::get_if<events::ScanTrigger>(&event)) {
      commands->info("ScanTrigger received: {} (no exchange scan runs here)", scan->scanner);
    } else if (std::holds_alternative<events::CloseAllPositions>(event)) {
      commands->info("CloseAllPositions received (no exchange order is placed)");
    } else if (auto* close = std::get_if<events::CloseSelectedPositions>(&event)) {
      commands->info("CloseSelectedPositions received for {} tickers (no exchange order is placed)",
                     close->tickers.size());
    }
  }
}

namespace {

// Fills the store with sample data unless it already holds some.
Expected<Done, std::string> fill_demo_store(store::Connection& conn, const DemoOptions& demo, std::uint64_t seed) {
  auto rows = store::query_one<std::int64_t>(
      conn, "SELECT (SELECT COUNT(*) FROM trades) + (SELECT COUNT(*) FROM trade_signals) + (SELECT COUNT(*) FROM markets)",
      {}, [](const store::Row& r) { return r.int64(0); });
  if (!rows) return unexpected("cannot read the store: " + rows.error().message);
  if (*rows && **rows > 0) {
    logger()->info("the store already holds data: demo data is not added");
    return Done{};
  }
  sample::Sizes sizes = demo.size > 0 ? sample::proportional(demo.size) : sample::Sizes{};
  auto filled = sample::Generator(seed).fill(conn, sizes);
  if (!filled) return unexpected("cannot fill the demo store: " + filled.error().message);
  logger()->info("filled the store with demo data (seed {}, {} trades)", seed, sizes.trades);
  return Done{};
}

}  // namespace

Expected<std::unique_ptr<Host>, HostError> Host::start(const EngineConfig& config, const DemoOptions& demo) {
  auto pool = store::Pool::open(config.database.string(), pool_size);
  if (!pool) return unexpected(HostError{1, "cannot open the store " + config.database.string() + ": " + pool.error().message});
  {
    auto conn = (*pool)->acquire();
    auto created = ensure_schema(*conn);
    if (!created) {
      return unexpected(HostError{1, "cannot create the store's tables in " + config.database.string() + ": " +
                                         created.error().message});
    }
    if (*created) logger()->info("created a new store at {}", config.database.string());
  }
  std::uint64_t seed = demo.seed != 0 ? demo.seed : std::random_device{}();
  if (demo.enabled) {
    auto conn = (*pool)->acquire();
    if (auto filled = fill_demo_store(*conn, demo, seed); !filled) return unexpected(HostError{1, filled.error()});
  }

  auto state = std::make_shared<api::ApiState>();
  state->jwt_secret = config.jwt_secret;
  state->started_at = std::chrono::steady_clock::now();
  state->db = *pool;
  state->events = api::EventHub::create(event_hub_capacity);

  api::ServerOptions options;
  options.port = config.port;
  options.allowed_origins = config.allowed_origins;
  options.authenticate = [](const api::ApiState& s, std::string_view authorization) {
    return api::authenticate(authorization, s.jwt_secret);
  };

  std::unique_ptr<Host> host(new Host());
  host->state_ = state;
  host->listener_ = std::thread(log_engine_commands, state->events->subscribe());
  if (demo.enabled) {
    host->demo_ = std::make_unique<Demo>(state, seed, Demo::Pace{});
    host->demo_->start();
  }
  auto server = api::Server::start(host->state_, api::RouteTable(all_routers()), options);
  if (!server) return unexpected(HostError{1, server.error()});
  host->server_ = std::move(*server);
  logger()->info("engine API service listening on http://127.0.0.1:{} (store: {})", host->port(),
                 config.database.string());
  return host;
}

Host::~Host() { stop(); }

void Host::stop() {
  if (demo_) demo_->stop();
  if (server_) server_->stop();
  // The server's stop closes the hub; a start that failed before the server has to close it here.
  state_->events->close();
  if (listener_.joinable()) listener_.join();
}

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
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto host = Host::start(*config, demo);
  if (!host) {
    logger()->error("{}", host.error().message);
    return host.error().exit_status;
  }
  int received = 0;
  sigwait(&signals, &received);
  logger()->info("stopping on {}", received == SIGINT ? "SIGINT" : "SIGTERM");
  (*host)->stop();
  logger()->info("stopped");
  return 0;
}

}  // namespace moonwake::engine
