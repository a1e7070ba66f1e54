// How fast a store is brought to a large account: a paper exchange holding 10,000 fills over
// 1,000 open positions (and markets settled beside them), reconciled from an empty store through
// the real client over loopback — balance and positions, fills, settlements — once per run, each
// run on a new store, with the process's resident memory before, at its peak and after.
//   bench_reconcile [--markets N] [--settled N] [--runs N]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/schema.hpp"
#include "engine/trading/sync.hpp"
#include "paper/routes.hpp"
#include "sample_store.hpp"

using namespace moonwake;
using Clock = std::chrono::steady_clock;

namespace {

Dollars cents(std::int64_t n) { return Dollars::from_cents(n); }

// Ten levels of one contract a side: a buy of eight takes eight levels (eight fills), a sale of
// two takes two.
paper::PaperMarket market(const std::string& ticker, paper::Clock::time_point now, paper::Clock::time_point closes) {
  paper::PaperMarket m;
  m.listing.ticker = ticker;
  m.listing.event_ticker = ticker.substr(0, ticker.rfind('-'));
  m.listing.series_ticker = "KXHIGHNY";
  m.listing.open_time = paper::rfc3339(now);
  m.listing.close_time = paper::rfc3339(closes);
  m.category = "weather";
  m.probability = 0.5;
  m.fair = 0.45;
  m.closes = closes;
  for (int i = 0; i < 10; ++i) {
    m.yes_bids.push_back({cents(30 + i), Contracts::whole(1)});
    m.no_bids.push_back({cents(50 + i), Contracts::whole(1)});
  }
  return m;
}

struct Seeded {
  std::size_t fills = 0;
  std::size_t orders = 0;
  std::size_t positions = 0;
  std::size_t settlements = 0;
};

// `open` markets each bought (8 fills) and partly sold (2 fills); `settled` more bought and settled.
Seeded seed(paper::PaperExchange& ex, int open, int settled) {
  auto now = paper::Clock::now();
  auto order = [&](const std::string& ticker, exchange::BookSide side, int count, Dollars price, std::string id) {
    auto placed = ex.create({ticker, side, Contracts::whole(count), price, exchange::TimeInForce::ImmediateOrCancel,
                             exchange::SelfTradePrevention::TakerAtCross, std::move(id), std::nullopt},
                            now);
    if (!placed) std::fprintf(stderr, "seeding %s: %s\n", ticker.c_str(), placed.error().message.c_str());
  };
  for (int i = 0; i < open + settled; ++i) {
    bool settles = i >= open;
    std::string ticker = "KXHIGHNY-27JAN01-B" + std::to_string(10'000 + i);
    ex.list(market(ticker, now, settles ? now + std::chrono::minutes(1) : now + std::chrono::hours(48)));
    order(ticker, exchange::BookSide::Bid, 8, cents(50), "buy-" + std::to_string(i));
    if (!settles) order(ticker, exchange::BookSide::Ask, 2, cents(30), "sell-" + std::to_string(i));
  }
  ex.advance(now);
  ex.advance(now + std::chrono::minutes(2));  // closed and determined
  ex.advance(now + std::chrono::minutes(3));  // settled
  return {ex.fills().size(), ex.orders(std::nullopt).size(), ex.positions().size(), ex.settlements().size()};
}

struct Run {
  double account_ms = 0, fills_ms = 0, settlements_ms = 0, total_ms = 0;
  std::size_t orders = 0, closed = 0, settled = 0;
  long rss_before = 0, peak = 0, rss_after = 0;  // KiB
  bool ok = true;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Run reconcile_once(exchange::ExchangeClient& client, const std::filesystem::path& path) {
  Run r;
  bench::remove_store(path);
  {
    auto pool = store::Pool::open(path.string(), 2);
    if (!pool || !engine::ensure_schema(*(*pool)->acquire())) {
      std::fprintf(stderr, "cannot make the store at %s\n", path.c_str());
      r.ok = false;
      return r;
    }
    auto hub = bus::EventHub::create(1024);
    auto receiver = hub->subscribe();  // one reader, as the service has: events are encoded and held
    r.rss_before = bench::status_kib(::getpid(), "VmRSS");
    // Restarts the peak count (VmHWM) from the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";

    auto t0 = Clock::now();
    auto account = engine::trading::reconcile_account(client, **pool, *hub);
    r.account_ms = ms_since(t0);
    auto t1 = Clock::now();
    auto fills = engine::trading::reconcile_fills(client, **pool, *hub);
    r.fills_ms = ms_since(t1);
    auto t2 = Clock::now();
    auto settled = engine::trading::reconcile_settlements(client, **pool, *hub);
    r.settlements_ms = ms_since(t2);
    r.total_ms = ms_since(t0);
    r.peak = bench::status_kib(::getpid(), "VmHWM");

    if (!account || !fills || !settled) {
      std::fprintf(stderr, "reconciling failed: %s%s%s\n", account ? "" : account.error().c_str(),
                   fills ? "" : fills.error().c_str(), settled ? "" : settled.error().c_str());
      r.ok = false;
    } else {
      r.orders = fills->orders;
      r.closed = fills->closed;
      r.settled = *settled;
    }
    while (receiver.try_next()) {
    }
  }
  bench::remove_store(path);
  // What the run left behind, once the allocator has handed back what it no longer uses.
  ::malloc_trim(0);
  r.rss_after = bench::status_kib(::getpid(), "VmRSS");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int open = 1000;
  int settled = 100;
  int runs = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--markets") == 0) open = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--settled") == 0) settled = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
  }
  auto dir = std::filesystem::temp_directory_path() / ("moonwake-bench-reconcile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  auto made = exchange::SigningKey::create(dir / "key.pem");
  if (!made) {
    std::fprintf(stderr, "cannot make a key: %s\n", made.error().c_str());
    return 1;
  }
  auto key = std::make_shared<const exchange::SigningKey>(std::move(*made));
  auto service = std::make_shared<paper::PaperService>();
  paper::PaperExchange::Options options;
  options.starting_balance = cents(100'000'000);  // a million dollars
  service->exchange = std::make_shared<paper::PaperExchange>(options);
  const std::string key_id = "3f6c2a51-8d0e-4c2b-9a7f-5e1d2c3b4a69";
  service->access.key = *exchange::VerifyingKey::from_pem(key->public_pem());
  service->access.key_id = key_id;
  service->access.tier = exchange::Tier::Prestige;
  auto t_seed = Clock::now();
  Seeded seeded = seed(*service->exchange, open, settled);
  std::printf("seeded in %.0f ms: %zu fills, %zu orders, %zu open positions, %zu settlements\n", ms_since(t_seed),
              seeded.fills, seeded.orders, seeded.positions, seeded.settlements);

  auto server = paper::serve(paper::routes(service), {});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  exchange::ClientOptions client_options;
  client_options.base =
      *exchange::parse_base_address("http://127.0.0.1:" + std::to_string((*server)->port()) + "/trade-api/v2");
  client_options.tier = exchange::Tier::Prestige;
  client_options.key = key;
  client_options.key_id = [key_id] { return std::optional(key_id); };
  exchange::ExchangeClient client(client_options);

  std::printf(
      "\n| run | total ms | account ms | fills ms | settlements ms | orders recorded | trades closed | trades settled | "
      "RSS before MiB | peak MiB | RSS left MiB |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<Run> all;
  for (int i = 1; i <= runs; ++i) {
    Run r = reconcile_once(client, dir / "store.db");
    if (!r.ok) return 1;
    std::printf("| %d | %.0f | %.0f | %.0f | %.0f | %zu | %zu | %zu | %.1f | %.1f | %.1f |\n", i, r.total_ms,
                r.account_ms, r.fills_ms, r.settlements_ms, r.orders, r.closed, r.settled, r.rss_before / 1024.0,
                r.peak / 1024.0, r.rss_after / 1024.0);
    std::fflush(stdout);
    all.push_back(r);
  }
  std::filesystem::remove_all(dir);

  // Goals: the first run within a second; what each later run leaves resident no more than a
  // mebibyte above what the second left, so repeated runs grow nothing.
  const Run& first = all.front();
  bool fast = first.total_ms <= 1000 && first.orders == seeded.orders;
  long growth = 0;
  for (std::size_t i = 2; i < all.size(); ++i) growth = std::max(growth, all[i].rss_after - all[1].rss_after);
  bool flat = growth <= 1024;
  std::printf("\nfirst run %.0f ms (goal 1000): %s; resident growth after the second run %.1f MiB (goal 1.0): %s\n",
              first.total_ms, fast ? "met" : "MISSED", growth / 1024.0, flat ? "met" : "MISSED");
  return fast && flat ? 0 : 3;
}
