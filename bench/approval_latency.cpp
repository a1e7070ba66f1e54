// From an approval's arrival at the service to its order's arrival at the exchange: the engine's
// own share of what a user waits for. The service, the trading loop and a paper exchange run in
// this process on loopback; each approval is a POST on a kept-alive connection, and the paper
// exchange notes when the order for that signal comes in. Approvals come one at a time, each when
// the engine is done with the one before, as a person's clicks do.
//   bench_approval_latency [--approvals N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "auth/auth.hpp"
#include "engine/host.hpp"
#include "engine/schema.hpp"
#include "api/state.hpp"
#include "engine/trading/trader.hpp"
#include "exchange/pacing.hpp"
#include "paper/local.hpp"
#include "store/signals.hpp"
#include "store/trading_config.hpp"
#include "support/http_client.hpp"

using namespace moonwake;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int approvals = 300;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--approvals") == 0) approvals = std::stoi(argv[i + 1]);
  }
  auto dir = std::filesystem::temp_directory_path() / ("moonwake-bench-approval-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string secret(64, 'k');

  // A paper exchange whose prices hold still, so that no approval expires on a moved price.
  auto key = exchange::SigningKey::create(dir / "paper-key.pem");
  if (!key) return std::fprintf(stderr, "%s\n", key.error().c_str()), 1;
  paper::LocalOptions local;
  local.key = *exchange::VerifyingKey::from_pem(key->public_pem());
  local.exchange.pull_per_second = 0;
  local.exchange.noise_per_root_second = 0;
  local.exchange.starting_balance = Dollars::from_cents(100'000'000);
  local.world.shortest = local.world.longest = std::chrono::hours(10);
  local.tier = exchange::Tier::Prestige;
  auto paper = paper::LocalExchange::start(std::move(local));
  if (!paper) return std::fprintf(stderr, "%s\n", paper.error().c_str()), 1;
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::string, Clock::time_point> orders;  // client order id → when it came in
  (*paper)->service()->on_order = [&](const exchange::CreateOrder& o) -> std::optional<std::string> {
    auto at = Clock::now();
    std::lock_guard lock(mutex);
    orders[o.client_order_id.value_or("")] = at;
    arrived.notify_all();
    return std::nullopt;
  };

  auto pool = store::Pool::open((dir / "bench.db").string(), {4, nullptr});
  if (!pool) return std::fprintf(stderr, "%s\n", pool.error().message.c_str()), 1;
  (void)engine::ensure_schema(**(*pool)->writer());
  TradingConfig config = store::default_config();
  config.min_edge = 0.01;
  config.max_position_size = 1'000'000;
  config.max_daily_exposure = 1e9;
  config.require_approval = true;
  config.daily_stop_loss = 0;
  (void)store::save_trading_config(**pool, config);

  auto state = std::make_shared<api::ApiState>();
  state->jwt_secret = secret;
  state->db = *pool;
  state->events = bus::EventHub::create(1024);
  exchange::ClientOptions client;
  client.base = *exchange::parse_base_address((*paper)->base_url());
  client.tier = exchange::Tier::Prestige;
  client.key = std::make_shared<const exchange::SigningKey>(std::move(*key));
  client.key_id = [] { return std::optional<std::string>("paper"); };
  engine::trading::TraderOptions options;
  options.tick = std::chrono::hours(1);  // only the announcement starts an execution
  options.reconcile_every = options.sync_every = std::chrono::hours(1);
  engine::trading::Trader trader({state->db, state->events, state->exchange}, std::make_unique<exchange::ExchangeClient>(std::move(client)), options);
  trader.start();

  api::ServerOptions server_options;
  server_options.port = 0;
  server_options.authenticate = [](const api::ApiState& s, std::string_view authorization) {
    return auth::authenticate(authorization, s.jwt_secret);
  };
  auto server = api::Server::start(state, api::RouteTable(engine::all_routers()), server_options);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  std::string token = *auth::create_owner_token(secret);
  // The first tick has synced the markets and the balance.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto markets = (*paper)->service()->exchange->markets(std::string("open"), std::nullopt, std::nullopt, {}, 1000,
                                                        std::nullopt).first;

  // When each approval is announced on the hub: the service's part ends there, the engine's begins.
  std::map<std::string, Clock::time_point> announced;
  auto listener = state->events->subscribe();
  std::thread watch([&] {
    for (;;) {
      auto next = listener.next_blocking();
      if (std::holds_alternative<bus::Receiver::Closed>(next)) return;
      auto* published = std::get_if<bus::PublishedPtr>(&next);
      if (!published) continue;
      if (auto* updated = std::get_if<events::SignalUpdated>(&(*published)->event);
          updated && updated->status == SignalStatus::Approved) {
        auto at = Clock::now();
        std::lock_guard lock(mutex);
        announced[updated->id] = at;
      }
    }
  });
  std::vector<double> engine_part;
  test::Connection conn((*server)->port());
  std::vector<double> micros;
  std::vector<double> answered;  // the approval's own reply, for comparison
  for (int i = 0; i < approvals; ++i) {
    const auto& m = markets[static_cast<std::size_t>(i) % markets.size()];
    double ask = m.yes_ask_dollars->to_double();
    TradeSignal s;
    s.id = Uuid::random_v4();
    s.ticker = m.ticker;
    s.market_title = "bench";
    s.category = MarketCategory::Weather;
    s.side = Side::Yes;
    s.market_price = s.suggested_price = ask;
    s.predicted_prob = std::min(0.99, ask + 0.2);
    s.edge = s.predicted_prob - ask;
    s.suggested_contracts = 1;
    (void)store::insert_signal(**(*pool)->writer(), s);
    std::string id = s.id.to_string();
    std::string body = R"({"signal_id":")" + id + R"("})";
    std::string request = "POST /api/v1/signals/approve HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string((*server)->port()) + "\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    auto sent = Clock::now();
    conn.send(request);
    auto reply = conn.read_response();
    answered.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    if (!reply || reply->status != 200) return std::fprintf(stderr, "approval %d refused\n", i), 1;
    std::string order_id = exchange::signal_order_id(id);
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return orders.count(order_id) > 0; })) {
      return std::fprintf(stderr, "no order for approval %d\n", i), 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(orders[order_id] - sent).count());
    if (announced.count(id)) {
      engine_part.push_back(std::chrono::duration<double, std::micro>(orders[order_id] - announced[id]).count());
    }
    lock.unlock();
    // The next approval finds the engine idle, as a person's next click does: the trade recorded
    // and the next order's signature prepared.
    for (int wait = 0; wait < 500; ++wait) {
      auto row = store::signal_by_id(*(*pool)->acquire(), id);
      if (row && *row && (*row)->status != "approved") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::sort(answered.begin(), answered.end());
  std::sort(engine_part.begin(), engine_part.end());
  if (!engine_part.empty()) {
    std::printf("from the approval's announcement to its order: p50 %.0f µs, p99 %.0f µs\n",
                engine_part[engine_part.size() / 2], engine_part[static_cast<std::size_t>(0.99 * (engine_part.size() - 1))]);
  }
  std::printf("approvals: %zu; the approval's reply itself: p50 %.0f µs\n", micros.size(), answered[answered.size() / 2]);
  std::printf("| p50 µs | p99 µs | max µs | goal p99 µs | goal met |\n|---|---|---|---|---|\n");
  std::printf("| %.0f | %.0f | %.0f | 1000 | %s |\n", at(0.5), at(0.99), micros.back(), at(0.99) <= 1000 ? "yes" : "NO");
  trader.stop();
  (*server)->stop();
  state->events->close();
  watch.join();
  (*paper)->stop();
  std::filesystem::remove_all(dir);
  return at(0.99) <= 1000 ? 0 : 3;
}
