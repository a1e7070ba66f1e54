// The paper exchange on a loopback port with a seeded world and an account key, and the options
// of a client that talks to it: the stand-in every exchange test runs against.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/client.hpp"
#include "net/server.hpp"
#include "paper/routes.hpp"
#include "paper/world.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::test {

class PaperStandIn {
 public:
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("moonwake-paper-" + std::to_string(::getpid()) + "-" + test_file_name());
  std::shared_ptr<paper::PaperService> service = std::make_shared<paper::PaperService>();
  std::unique_ptr<net::Server> server;
  std::shared_ptr<const exchange::SigningKey> key;
  std::string key_id = "3f6c2a51-8d0e-4c2b-9a7f-5e1d2c3b4a69";
  std::vector<std::chrono::nanoseconds> waits;  // what the client's pacing and back-off asked for

  PaperStandIn() {
    std::filesystem::create_directories(dir);
    auto made = exchange::SigningKey::create(dir / "key.pem");
    EXPECT_TRUE(made) << (made ? "" : made.error());
    key = std::make_shared<const exchange::SigningKey>(std::move(*made));
    service->exchange = std::make_shared<paper::PaperExchange>(paper::PaperExchange::Options{});
    paper::World({.seed = 5}).populate(*service->exchange, paper::Clock::now());
    service->access.key = *exchange::VerifyingKey::from_pem(key->public_pem());
    service->access.key_id = key_id;
    service->access.tier = exchange::Tier::Prestige;  // the tests' own pace is not under test
    auto started = paper::serve(paper::routes(service), {});
    EXPECT_TRUE(started) << (started ? "" : started.error());
    server = std::move(*started);
  }
  ~PaperStandIn() {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  // Waits are recorded, not slept; the jitter is always half.
  exchange::ClientOptions client_options(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    exchange::ClientOptions o;
    o.base = *exchange::parse_base_address("http://127.0.0.1:" + std::to_string(server->port()) + "/trade-api/v2");
    o.tier = exchange::Tier::Prestige;
    o.timeout = timeout;
    o.key = key;
    o.key_id = [this] { return std::optional(key_id); };
    o.sleep = [this](std::chrono::nanoseconds d) { waits.push_back(d); };
    o.random = [] { return 0.5; };
    return o;
  }

  std::string first_open_ticker() const {
    return service->exchange->markets(std::string("open"), std::nullopt, std::nullopt, {}, 1, std::nullopt)
        .first.at(0)
        .ticker;
  }
};

}  // namespace moonwake::test
