// The seeded world's clock: its books drawn around a price that drifts toward each market's
// hidden probability, markets closing by their close time, determined (on the result the world
// fixed, or drawn from that probability) and settled.
#include <algorithm>
#include <cmath>
#include <random>

#include "paper/exchange.hpp"
#include "paper/exchange_detail.hpp"

namespace moonwake::paper {

using namespace detail;
using exchange::BookSide;

// Five levels a side around the fair price, a cent apart, one cent each side of it.
void PaperExchange::draw_book(PaperMarket& m) {
  std::int64_t mid = std::clamp<std::int64_t>(dollars_of(m.fair).micros / cent, 3, 97);
  std::uniform_int_distribution<std::int64_t> size(20, 200);
  m.yes_bids.clear();
  m.no_bids.clear();
  for (std::int64_t level = 5; level >= 1; --level) {
    std::int64_t yes = mid - level;
    std::int64_t no = (100 - mid) - level;
    if (yes >= 1) m.yes_bids.push_back({Dollars{yes * cent}, Contracts::whole(size(rng_))});
    if (no >= 1) m.no_bids.push_back({Dollars{no * cent}, Contracts::whole(size(rng_))});
  }
  quote(m);
}

void PaperExchange::quote(PaperMarket& m) {
  auto& l = m.listing;
  l.yes_bid_dollars = m.yes_bids.empty() ? std::nullopt : std::optional(m.yes_bids.back().price);
  l.no_bid_dollars = m.no_bids.empty() ? std::nullopt : std::optional(m.no_bids.back().price);
  l.yes_ask_dollars = l.no_bid_dollars ? std::optional(one_dollar - *l.no_bid_dollars) : std::nullopt;
  l.no_ask_dollars = l.yes_bid_dollars ? std::optional(one_dollar - *l.yes_bid_dollars) : std::nullopt;
}

void PaperExchange::advance(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  double dt = last_advance_ == Clock::time_point{} ? 0.0
                                                   : std::chrono::duration<double>(now - last_advance_).count();
  last_advance_ = now;
  std::normal_distribution<double> noise(0.0, 1.0);
  for (auto& [ticker, m] : markets_) {
    auto& status = m.listing.status;
    if (status == "active" && past_close(m, now)) {
      ++changes_;
      status = "closed";
      for (auto& o : orders_) {
        if (o.ticker == ticker && o.status == "resting") {
          o.status = "canceled";
          o.remaining_count_fp = Contracts{};
        }
      }
    }
    // A followed market's result and settlement come from the exchange.
    if (m.external) continue;
    if (status == "closed") {
      bool yes = m.outcome ? *m.outcome : std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < m.probability;
      m.listing.result = yes ? "yes" : "no";
      status = "determined";
      m.settles = now + options_.settlement_delay;
    }
    if (status == "determined" && m.settles && now >= *m.settles) settle(m, now);
    if (status != "active" || dt <= 0) continue;
    // The price drifts toward the market's hidden probability, with noise.
    double pull = std::min(1.0, options_.pull_per_second * dt);
    m.fair = std::clamp(m.fair + (m.probability - m.fair) * pull + options_.noise_per_root_second * std::sqrt(dt) * noise(rng_),
                        0.03, 0.97);
    draw_book(m);
    // Resting orders of the account fill, as makers, once the book crosses their price.
    for (auto& o : orders_) {
      if (o.ticker != ticker || o.status != "resting") continue;
      BookSide side = o.book_side == "ask" ? BookSide::Ask : BookSide::Bid;
      bool crosses = side == BookSide::Bid ? (m.listing.yes_ask_dollars && *m.listing.yes_ask_dollars <= o.yes_price_dollars)
                                           : (m.listing.yes_bid_dollars && *m.listing.yes_bid_dollars >= o.yes_price_dollars);
      if (!crosses) continue;
      book_fill(m, o, side, o.yes_price_dollars, o.remaining_count_fp, false, now);
      o.status = "executed";
    }
  }
}

void PaperExchange::settle(PaperMarket& m, Clock::time_point now) {
  ++changes_;
  m.listing.status = "finalized";
  auto it = positions_.find(m.listing.ticker);
  if (it == positions_.end()) return;
  Position p = it->second;
  positions_.erase(it);
  if (p.count.hundredths == 0 && p.cost.micros == 0) return;
  bool yes = m.listing.result == "yes";
  Contracts yes_count{std::max<std::int64_t>(p.count.hundredths, 0)};
  Contracts no_count{std::max<std::int64_t>(-p.count.hundredths, 0)};
  Contracts winners = yes ? yes_count : no_count;
  Dollars revenue = exchange::cost_of(winners, one_dollar);
  balance_ += revenue;
  exchange::Settlement s;
  s.ticker = m.listing.ticker;
  s.event_ticker = m.listing.event_ticker;
  s.market_result = yes ? "yes" : "no";
  s.yes_count_fp = yes_count;
  s.no_count_fp = no_count;
  s.yes_total_cost_dollars = yes_count.hundredths > 0 ? p.cost : Dollars{};
  s.no_total_cost_dollars = no_count.hundredths > 0 ? p.cost : Dollars{};
  s.revenue = revenue.micros / cent;
  s.fee_cost = Dollars{};
  s.settled_time = rfc3339(now);
  settlements_.push_back(std::move(s));
}

}  // namespace moonwake::paper
