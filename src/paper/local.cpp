#include "paper/local.hpp"

#include "shared/log.hpp"

namespace moonwake::paper {

Expected<std::unique_ptr<LocalExchange>, std::string> LocalExchange::start(LocalOptions options) {
  std::unique_ptr<LocalExchange> local(new LocalExchange());
  local->step_ = options.step;
  local->service_ = std::make_shared<PaperService>();
  local->service_->exchange = std::make_shared<PaperExchange>(options.exchange);
  local->service_->access.key = std::move(options.key);
  local->service_->access.tier = options.tier;
  if (options.source) {
    local->refresh_ = options.source->refresh;
    local->service_->readiness->set("the paper exchange has not read the exchange's markets yet");
    local->feed_ = std::make_shared<PublicFeed>(local->service_->exchange, std::move(options.source->client),
                                                std::move(options.source->series));
    // Each order meets the book as the exchange shows it at that moment.
    local->service_->on_order = [feed = local->feed_](const exchange::CreateOrder& order) {
      (void)feed->refresh_book(order.ticker);
    };
  } else {
    local->world_ = std::make_unique<World>(options.world);
    auto now = Clock::now();
    local->world_->populate(*local->service_->exchange, now);
    local->service_->exchange->advance(now);
  }

  api::ServerOptions server;
  server.port = options.port;
  server.io_threads = 1;
  server.workers = 2;
  // Only the engine on this machine talks to it: one connection for reads and one for orders.
  auto started = api::Server::start(std::make_shared<const api::ApiState>(), api::RouteTable({routes(local->service_)}),
                                    server);
  if (!started) return unexpected("cannot start the paper exchange: " + started.error());
  local->server_ = std::move(*started);

  local->running_ = true;
  local->clock_ = std::thread(&LocalExchange::run_clock, local.get());
  return local;
}

void LocalExchange::run_clock() {
  auto log = log::get("moonwake::paper");
  auto next = std::chrono::steady_clock::now();
  std::optional<std::string> failing;
  while (running_) {
    if (feed_) {
      auto listed = feed_->refresh();
      // Said once when it starts failing and once when it mends, not at every refresh.
      if (!listed && failing != listed.error()) log->warn("the exchange's market data: {}", listed.error());
      if (listed && failing) log->info("the exchange's market data is back: {} open markets", *listed);
      failing = listed ? std::nullopt : std::optional(listed.error());
      // Until the first read goes through, every request is told why; after it, the last good
      // list stands while a read fails.
      if (listed) {
        service_->readiness->set(std::nullopt);
        ever_listed_ = true;
      } else if (!ever_listed_) {
        service_->readiness->set("the paper exchange cannot read the exchange's markets: " + listed.error());
      }
    } else {
      auto at = Clock::now();
      service_->exchange->advance(at);
      world_->replenish(*service_->exchange, at);
    }
    next += feed_ ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(refresh_) : step_;
    while (running_ && std::chrono::steady_clock::now() < next) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), next - std::chrono::steady_clock::now()));
    }
  }
}

LocalExchange::~LocalExchange() { stop(); }

void LocalExchange::stop() {
  running_ = false;
  if (clock_.joinable()) clock_.join();
  if (server_) server_->stop();
}

std::string LocalExchange::base_url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(api_prefix);
}

}  // namespace moonwake::paper
