// How fast the paper exchange matches: immediate-or-cancel orders against the seeded world's
// books, in process, with the books redrawn by the price process every thousand orders.
//   bench_paper_matching [--orders N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "paper/world.hpp"

using namespace moonwake;
using Clock = std::chrono::steady_clock;

// Even orders buy at the ask and odd ones sell at the bid, so each is priced to cross the book.
// Only the create call is timed for the percentiles, while the rate divides by the whole loop,
// including quote lookups and redraws. The exit code is 0 at 5000 orders/s or more, else 3.
int main(int argc, char** argv) {
  long orders = 100'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--orders") == 0) orders = std::stol(argv[i + 1]);
  }
  paper::PaperExchange::Options options;
  options.starting_balance = Dollars::from_cents(1'000'000'000);  // ten million dollars
  paper::PaperExchange ex(options);
  auto start = paper::Clock::now();
  paper::World world({.seed = 9, .shortest = std::chrono::hours(100), .longest = std::chrono::hours(200)});
  world.populate(ex, start);
  // The market list is taken once, so its quotes go stale as the world advances; the loop uses
  // only its tickers and asks for each quote afresh.
  auto listed = ex.markets(std::string("open"), std::nullopt, std::nullopt, {}, 100000, std::nullopt).first;

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(orders));
  long filled = 0;
  auto began = Clock::now();
  for (long i = 0; i < orders; ++i) {
    // Order 0 moves the world to start + 1 s, order 1000 to start + 2 s, and so on.
    if (i % 1000 == 0) ex.advance(start + std::chrono::seconds(i / 1000 + 1));
    const auto& m = listed[static_cast<std::size_t>(i) % listed.size()];
    auto quote = ex.market(m.ticker);
    bool bid = i % 2 == 0;
    auto price = bid ? quote->yes_ask_dollars : quote->yes_bid_dollars;
    // A side without a price skips the order, so micros can hold fewer entries than orders asked
    // for.
    if (!price) continue;
    // Sizes cycle through 1 to 5 contracts, and the loop index makes each order's id unique.
    exchange::CreateOrder order{m.ticker, bid ? exchange::BookSide::Bid : exchange::BookSide::Ask,
                                Contracts::whole(1 + i % 5), *price, exchange::TimeInForce::ImmediateOrCancel,
                                exchange::SelfTradePrevention::TakerAtCross, "b-" + std::to_string(i), std::nullopt};
    auto t0 = Clock::now();
    auto placed = ex.create(order, start);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (placed && placed->fill_count_fp.hundredths > 0) ++filled;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::sort(micros.begin(), micros.end());
  // The index is rounded down: with 100,000 samples, 0.99 picks index 98,999.
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  double rate = static_cast<double>(micros.size()) / seconds;
  std::printf("orders: %zu (%ld filled) over %zu markets in %.2f s\n", micros.size(), filled, listed.size(), seconds);
  std::printf("| orders/s | create p50 µs | create p99 µs | goal orders/s | goal met |\n|---|---|---|---|---|\n");
  std::printf("| %.0f | %.1f | %.1f | 5000 | %s |\n", rate, at(0.5), at(0.99), rate >= 5000 ? "yes" : "NO");
  return rate >= 5000 ? 0 : 3;
}
