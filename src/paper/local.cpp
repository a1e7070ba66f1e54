/*
 * Runs the paper exchange in process: a PaperService behind an HTTP server, and one clock thread
 * that advances the exchange and saves its account. start() builds the service, restores the
 * account and attaches either a PublicFeed or a seeded World, and only then opens the port and
 * starts the clock. The clock loop picks its work by whether feed_ is set. Request handlers reach
 * save_account() through service_->keep_account while the clock calls it too, so save_mutex_
 * guards the saved state and the partial file.
 */
#include "paper/local.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "shared/log.hpp"

namespace moonwake::paper {

Expected<std::unique_ptr<LocalExchange>, std::string> LocalExchange::start(LocalOptions options) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<LocalExchange> local(new LocalExchange());
  local->step_ = options.step;
  local->service_ = std::make_shared<PaperService>();
  local->service_->exchange = std::make_shared<PaperExchange>(options.exchange);
  local->service_->access.key = std::move(options.key);
  local->service_->access.tier = options.tier;
  local->account_file_ = options.account_file;
  if (!local->account_file_.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(local->account_file_, ec)) {
      std::ifstream in(local->account_file_, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto restored = local->service_->exchange->restore_account(text);
      if (!restored) {
        return unexpected("the paper account " + local->account_file_.string() + " cannot be read (" + restored.error() +
                          "); move it aside to start a new paper account");
      }
    }
    // Read after the restore, so that the restored account counts as saved and the file is written
    // only once something changes.
    local->saved_changes_ = local->service_->exchange->changes();
    // The closure holds a plain pointer, so it must not be called once this object is gone; the
    // destructor stops the server first.
    local->service_->keep_account = [keeper = local.get()] { return keeper->save_account(); };
  }
  if (options.source) {
    local->refresh_ = options.source->refresh;
    local->stale_after_ = options.source->stale_after;
    // Set before the port opens, so that requests get a reason until the clock's first good read
    // clears it.
    local->service_->readiness->set("the paper exchange has not read the exchange's markets yet");
    local->feed_ = std::make_shared<PublicFeed>(local->service_->exchange, std::move(options.source->client),
                                                std::move(options.source->series));
    // Each order meets the book as the exchange shows it at that moment.
    local->service_->on_order = [feed = local->feed_](const exchange::CreateOrder& order) -> std::optional<std::string> {
      auto book = feed->refresh_book(order.ticker);
      if (!book) return "the order book cannot be read from the exchange now (" + book.error() + "): no order is placed on an old book";
      return std::nullopt;
    };
  } else {
    local->world_ = std::make_unique<World>(options.world);
    // The first advance() has no earlier time to measure from, so its dt is 0: it sets the time
    // base and moves no price.
    auto now = Clock::now();
    local->world_->populate(*local->service_->exchange, now);
    local->service_->exchange->advance(now);
  }

  net::ServerOptions server;
  server.port = options.port;
  server.io_threads = 1;
  server.workers = 2;
  // Only the engine on this machine talks to it: one connection for reads and one for orders.
  auto started = serve(routes(local->service_), server);
  if (!started) return unexpected("cannot start the paper exchange: " + started.error());
  local->server_ = std::move(*started);

  // Set before the thread starts, or the loop could see false and end at once.
  local->running_ = true;
  local->clock_ = std::thread(&LocalExchange::run_clock, local.get());
  return local;
}

void LocalExchange::run_clock() {
  auto log = log::get("moonwake::paper");
  std::optional<std::string> failing;
  std::optional<std::chrono::steady_clock::time_point> next_refresh;
  while (running_) {
    auto now = std::chrono::steady_clock::now();
    if (feed_ && (!next_refresh || now >= *next_refresh)) {
      // Set before the read, so a failed read also waits the full interval.
      next_refresh = now + refresh_;
      auto listed = feed_->refresh();
      // Said once when it starts failing and once when it mends, not at every refresh.
      if (!listed && failing != listed.error()) log->warn("the exchange's market data: {}", listed.error());
      if (listed && failing) log->info("the exchange's market data is back: {} open markets", *listed);
      failing = listed ? std::nullopt : std::optional(listed.error());
      // Until the first read goes through, every request is told why; after it, the last good
      // list stands while a read fails, until it is too old to say what is open.
      if (listed) {
        service_->readiness->set(std::nullopt);
        service_->readiness->set_stale(std::nullopt);
        last_listed_ = now;
      } else if (!last_listed_) {
        service_->readiness->set("the paper exchange cannot read the exchange's markets: " + listed.error());
      } else if (now - *last_listed_ >= stale_after_) {
        // With a refresh of 30 s and a limit of 90 s, failures at 30 and 60 s after a good read
        // change nothing; the one at 90 s marks the data stale.
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *last_listed_).count();
        service_->readiness->set_stale("the exchange's market data was last read " + std::to_string(age) +
                                       " s ago (" + listed.error() + ")");
      }
    }
    if (feed_) {
      // A followed market past its close time closes here by the clock, whatever the last list said.
      service_->exchange->advance(Clock::now());
    } else {
      auto at = Clock::now();
      service_->exchange->advance(at);
      world_->replenish(*service_->exchange, at);
    }
    (void)save_account();
    // Sleeps in slices of at most 50 ms, so that stop() need not wait out a long step.
    auto next = now + step_;
    while (running_ && std::chrono::steady_clock::now() < next) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), next - std::chrono::steady_clock::now()));
    }
  }
}

Expected<Done, std::string> LocalExchange::save_account() {
  if (account_file_.empty()) return Done{};
  std::lock_guard lock(save_mutex_);
  // Read before the text: a change landing between the two causes one more save, where the other
  // order would take it as saved.
  std::uint64_t changes = service_->exchange->changes();
  if (changes == saved_changes_) return Done{};
  // Written beside and renamed over, so that a crash leaves the old file or the new one whole.
  auto partial = account_file_;
  partial += ".partial";
  std::string text = service_->exchange->account_text();
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  // Kept because close() may overwrite errno; a failed rename leaves its own.
  int error = errno;
  if (fd >= 0) ::close(fd);
  if (written && ::rename(partial.c_str(), account_file_.c_str()) == 0) {
    // Moves only on success, so after a failure the next tick tries again.
    saved_changes_ = changes;
    if (save_failing_) log::get("moonwake::paper")->info("the paper account is kept in {} again", account_file_.string());
    save_failing_ = false;
    return Done{};
  }
  if (!written) errno = error;
  std::string why = std::strerror(errno);
  if (!save_failing_) {
    save_failing_ = true;
    log::get("moonwake::paper")->warn("cannot keep the paper account in {}: {}", account_file_.string(), why);
  }
  return unexpected(why);
}

LocalExchange::~LocalExchange() { stop(); }

void LocalExchange::stop() {
  // The clock is joined and the server stopped before the last save, which then catches what
  // changed since the last tick.
  running_ = false;
  if (clock_.joinable()) clock_.join();
  if (server_) server_->stop();
  (void)save_account();
}

std::string LocalExchange::base_url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(api_prefix);
}

}  // namespace moonwake::paper
