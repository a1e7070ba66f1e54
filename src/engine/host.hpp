// The engine host: configuration, store, shared state and the service, from start to stop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/router.hpp"
#include "api/server.hpp"
#include "api/state.hpp"
#include "engine/config.hpp"
#include "engine/trading/trader.hpp"
#include "engine/weather_setup.hpp"
#include "paper/local.hpp"
#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::engine {

inline constexpr std::size_t event_hub_capacity = 1024;
// Of encoded event text held by the hub, whatever the count: a few large events must not hold gigabytes.
inline constexpr std::size_t event_hub_bytes = 64 * 1024 * 1024;

// The routers of every route module, merged.
std::vector<api::Router> all_routers();

// Listens on the hub as the trading engine does and logs each command meant for it, with `why`
// nothing comes of it, until the hub closes.
void log_engine_commands(bus::Receiver receiver, std::string why);

// Demo mode: an empty store gets sample history, and the engine trades on a paper exchange of
// its own, with sample scanners (none of which runs with exchange = "none").
// What only demo mode runs, kept out of the product's library and handed in by the program: the
// sample history (with limits for a demo account), the seeded paper world and the sample scanners.
class DemoKit {
 public:
  virtual ~DemoKit() = default;
  // Fills a store that holds no data yet.
  virtual Expected<Done, std::string> fill_store(store::Connection& conn, int size, std::uint64_t seed) const = 0;
  virtual paper::LocalOptions exchange_options(std::uint64_t seed, exchange::VerifyingKey key) const = 0;
  virtual std::vector<std::unique_ptr<scanners::Scanner>> scanners(std::shared_ptr<const paper::PaperExchange> world,
                                                                   std::uint64_t seed) const = 0;
  // The data services the real scanners read in demo mode, on this machine, serving the same
  // seed's world as the paper exchange: their [sources] addresses, and `running`, which keeps
  // them up while it is held.
  struct DataServices {
    SourcesConfig sources;
    std::shared_ptr<void> running;
  };
  virtual Expected<DataServices, std::string> data_services(std::uint64_t seed) const = 0;
};

struct DemoOptions {
  bool enabled = false;
  std::uint64_t seed = 0;   // 0: a fresh one each start
  int size = 0;             // trades to generate; 0: the usual demo size
  std::shared_ptr<const DemoKit> kit;  // required when enabled
};

struct HostError {
  int exit_status;  // 2: configuration, 1: anything else
  std::string message;
};

// A running service over an opened store.
class Host {
 public:
  static Expected<std::unique_ptr<Host>, HostError> start(const EngineConfig& config, const DemoOptions& demo = {});
  ~Host();

  std::uint16_t port() const { return server_->port(); }
  const api::ApiState& state() const { return *state_; }
  void stop();

 private:
  Host() = default;
  std::shared_ptr<const api::ApiState> state_;
  std::unique_ptr<api::Server> server_;
  std::thread listener_;  // logs the commands meant for the engine when no engine runs
  std::unique_ptr<paper::LocalExchange> paper_;
  std::unique_ptr<trading::Trader> trader_;
  std::unique_ptr<WeatherRig> weather_;
  std::shared_ptr<void> demo_services_;  // demo mode's data services, stopped after the engine
};

// The whole program: reads the config file, serves until SIGINT or SIGTERM, answers the exit status.
int run(const std::filesystem::path& config_file, const DemoOptions& demo = {});

}  // namespace moonwake::engine
