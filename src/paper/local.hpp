// The paper exchange as a running service: its HTTP side on a loopback port and a clock that
// moves its world along in real time — prices step, markets close and settle, and new ones are
// listed in their place. Demo mode and the engine's paper environment run one in process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/server.hpp"
#include "paper/feed.hpp"
#include "paper/routes.hpp"
#include "paper/world.hpp"
#include "shared/expected.hpp"

namespace moonwake::paper {

// Where a paper exchange of the exchange's own markets reads them.
struct PublicSource {
  exchange::ClientOptions client;  // the exchange's address; no key
  std::vector<std::pair<std::string, std::string>> series;  // (category, series ticker)
  std::chrono::seconds refresh{30};
  // How long the last good read stands when reads fail: after that, market data and new orders
  // are refused as stale.
  std::chrono::seconds stale_after{90};
};

struct LocalOptions {
  PaperExchange::Options exchange;
  World::Options world;
  std::optional<PublicSource> source;  // set: the exchange's markets instead of the seeded world
  std::optional<exchange::VerifyingKey> key;   // the account's public key: requests are checked against it
  exchange::Tier tier = exchange::Tier::Basic;
  std::chrono::milliseconds step{1'000};      // how often the clock moves the world
  // Set: the account is read from this file at start and written back (0600) before each order
  // or cancel is answered, and within a step of any other change (fills of resting orders,
  // settlements), so that a restart keeps the paper balance, positions and history.
  std::filesystem::path account_file;
  std::uint16_t port = 0;                     // 0: any free loopback port
};

class LocalExchange {
 public:
  static Expected<std::unique_ptr<LocalExchange>, std::string> start(LocalOptions options);
  ~LocalExchange();

  // The API's base address, e.g. http://127.0.0.1:40123/trade-api/v2.
  std::string base_url() const;
  const std::shared_ptr<PaperService>& service() const { return service_; }
  void stop();

 private:
  void run_clock();

  LocalExchange() = default;
  std::shared_ptr<PaperService> service_;
  std::unique_ptr<World> world_;
  std::shared_ptr<PublicFeed> feed_;
  std::chrono::seconds refresh_{30};
  std::optional<std::chrono::steady_clock::time_point> last_listed_;
  std::chrono::steady_clock::duration stale_after_ = std::chrono::seconds(90);
  std::filesystem::path account_file_;
  std::mutex save_mutex_;
  std::uint64_t saved_changes_ = 0;
  bool save_failing_ = false;
  Expected<Done, std::string> save_account();
  std::unique_ptr<net::Server> server_;
  std::chrono::milliseconds step_{1'000};
  std::atomic<bool> running_{false};
  std::thread clock_;
};

}  // namespace moonwake::paper
