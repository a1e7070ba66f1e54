/*
 * Builds the stores that benchmarks run on, serves the engine API over them and reads a process's
 * memory figures. A pool is opened first, one of its connections fills the store if its schema is
 * new, and the pool can then be handed to the service, which shares its ownership. Failures are
 * printed to stderr and returned as false or null.
 */
#include "sample_store.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "auth/auth.hpp"
#include "engine/host.hpp"
#include "engine/demo/sample_history.hpp"
#include "engine/schema.hpp"

namespace moonwake::bench {

bool prepare_sample_store(store::Connection& conn, int trades) {
  auto created = engine::ensure_schema(conn);
  if (!created) {
    std::fprintf(stderr, "cannot create the store: %s\n", created.error().message.c_str());
    return false;
  }
  // False inside a successful result means the schema was already there, so `trades` has no effect
  // on such a store.
  if (!*created) return true;
  auto sizes = engine::sample::proportional(trades);
  std::printf("generating a store: %d trades, %d signals, %d markets, %d days, %d posts\n", sizes.trades,
              sizes.signals, sizes.markets, sizes.history_days, sizes.posts);
  auto t0 = std::chrono::steady_clock::now();
  if (auto filled = engine::sample::Generator(42).fill(conn, sizes); !filled) {
    std::fprintf(stderr, "generating failed: %s\n", filled.error().message.c_str());
    return false;
  }
  (void)conn.exec("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);");
  std::printf("generated in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

std::shared_ptr<store::Pool> open_sample_pool(const std::filesystem::path& path, int trades) {
  auto pool = store::Pool::open(path.string(), 4);
  if (!pool) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), pool.error().message.c_str());
    return nullptr;
  }
  // The acquired connection is a temporary that lives until this whole condition is evaluated, so
  // it is held throughout the filling.
  if (!prepare_sample_store(*(*pool)->acquire(), trades)) return nullptr;
  return *pool;
}

std::unique_ptr<api::Server> start_service(std::shared_ptr<store::Pool> pool, api::ServerOptions options) {
  auto state = std::make_shared<api::ApiState>();
  state->jwt_secret = service_secret;
  state->db = std::move(pool);
  state->events = bus::EventHub::create(engine::event_hub_capacity);
  // Port and authenticate are set last, overriding whatever the caller passed.
  options.port = 0;
  options.authenticate = [](const api::ApiState& s, std::string_view h) { return auth::authenticate(h, s.jwt_secret); };
  auto server = api::Server::start(state, api::RouteTable(engine::all_routers()), options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return nullptr;
  }
  return std::move(*server);
}

void remove_store(const std::filesystem::path& path) {
  // The empty suffix is the database itself; removing a file that does not exist is no error.
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

// scratch_ tests path_, not the moved-from argument, which relies on path_ being declared first.
StoreFile::StoreFile(std::filesystem::path named, const std::string& benchmark)
    : path_(std::move(named)), scratch_(path_.empty()) {
  if (scratch_) {
    path_ = std::filesystem::temp_directory_path() /
            ("moonwake-bench-" + benchmark + "-" + std::to_string(::getpid()) + ".db");
  }
}

StoreFile::~StoreFile() {
  if (scratch_) remove_store(path_);
}

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmRSS:   5120 kB", stol skips the blanks and stops at the unit, giving 5120.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace moonwake::bench
