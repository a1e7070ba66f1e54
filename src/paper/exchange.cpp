/*
 * Runs one simulated account against a set of markets. Markets enter through list, or through
 * follow and follow_book when they mirror public data; create then checks an order, has take
 * remove contracts from the market's book, has book_fill move money and position for each price
 * taken, and files the order with keep. Public methods that read or change this state hold mutex_
 * throughout and hand out copies. The private helpers rely on that lock, and since mutex_ is not
 * recursive, no locking method may call another.
 */
#include "paper/exchange.hpp"

#include "paper/exchange_detail.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "exchange/grid.hpp"

#include "shared/time.hpp"
#include "shared/uuid.hpp"

namespace moonwake::paper {

namespace {

using exchange::BookSide;
using exchange::TimeInForce;
using namespace detail;

// The filter words of GET /markets against the statuses a market reports.
bool status_matches(std::string_view filter, std::string_view status) {
  if (filter == "open") return status == "active";
  if (filter == "paused") return status == "inactive";
  if (filter == "unopened") return status == "initialized";
  if (filter == "closed") return status == "closed" || status == "determined";
  if (filter == "settled") return status == "finalized";
  return false;
}

}  // namespace

// Whole seconds in UTC. gmtime_r fills the local utc, where gmtime would use a static buffer
// shared between threads.
std::string rfc3339(Clock::time_point t) {
  std::time_t seconds = Clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// The seed fixes what is drawn from rng_, but not the ids: those from next_id differ between runs
// with the same seed.
PaperExchange::PaperExchange(Options options)
    : options_(options), rng_(options.seed), balance_(options.starting_balance) {}

// Random, as the exchange's own ids are: unique for the life of the account, whichever start of
// the paper exchange made them, so that no order can be taken for another one recorded before.
std::string PaperExchange::next_id() {
  ++ids_;
  return Uuid::random_v4().to_string();
}

void PaperExchange::list(PaperMarket market) {
  std::lock_guard lock(mutex_);
  market.listing.status = "active";
  // The whole cent, as most of the exchange's markets trade, unless listed with a grid of its own.
  if (!market.listing.price_ranges) {
    market.listing.price_ranges = {{exchange::PriceRange{Dollars{0}, one_dollar, Dollars{cent}}}};
  }
  if (market.yes_bids.empty() && market.no_bids.empty()) {
    draw_book(market);
  } else {
    quote(market);
  }
  // The key is copied before market is moved away. A market already under this ticker is replaced,
  // book included, while the account's position in it stays in positions_.
  std::string ticker = market.listing.ticker;
  listed_events_.insert(market.listing.event_ticker);
  markets_.insert_or_assign(ticker, std::move(market));
}

// The first call stores the listing as it comes, even a finalized one, and draws no book, so
// nothing matches until follow_book brings one. category counts only on that first call.
void PaperExchange::follow(const exchange::Market& listing, const std::string& category) {
  std::lock_guard lock(mutex_);
  auto it = markets_.find(listing.ticker);
  if (it == markets_.end()) {
    PaperMarket m;
    m.listing = listing;
    m.category = category;
    m.external = true;
    m.closes = close_of(listing);
    markets_.emplace(listing.ticker, std::move(m));
    return;
  }
  PaperMarket& m = it->second;
  // A market made by list is not overwritten by a followed one of the same ticker, and finalized
  // is an end state that later data cannot reopen.
  if (!m.external || m.listing.status == "finalized") return;
  m.listing = listing;
  m.closes = close_of(listing);
  // Settled here only by conclude, which pays the positions out.
  if (m.listing.status == "finalized") m.listing.status = "determined";
  // Once its book is known, the book sets the quotes, as it does for any order.
  if (!m.yes_bids.empty() || !m.no_bids.empty()) quote(m);
}

// Both sides are replaced whole, so what orders took from the earlier copy does not carry over. A
// missing side becomes empty. Levels must arrive in rising price order, because take starts from
// the last one.
void PaperExchange::follow_book(const std::string& ticker, const exchange::OrderBook& book) {
  std::lock_guard lock(mutex_);
  auto it = markets_.find(ticker);
  if (it == markets_.end() || !it->second.external) return;
  it->second.yes_bids = book.yes_dollars.value_or(std::vector<exchange::PriceLevel>{});
  it->second.no_bids = book.no_dollars.value_or(std::vector<exchange::PriceLevel>{});
  quote(it->second);
}

void PaperExchange::conclude(const std::string& ticker, const std::string& result, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = markets_.find(ticker);
  if (it == markets_.end() || !it->second.external || it->second.listing.status == "finalized") return;
  // Any other result leaves the market as it was, and followed_open goes on naming it.
  if (result != "yes" && result != "no") return;
  it->second.listing.result = result;
  settle(it->second, now);
}

std::vector<std::string> PaperExchange::followed_open() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [ticker, m] : markets_) {
    if (m.external && m.listing.status != "finalized") out.push_back(ticker);
  }
  return out;
}

// Walks from the end of the book, where the best price is, and stops at the first level worse than
// limit, which holds only while levels are sorted. With NO bids at 0.35 and 0.40 and a YES bid
// limited to 0.62, the 0.40 level is taken as an ask at 0.60; the 0.35 level would cost 0.65 and
// ends the walk. The answer may hold fewer contracts than want, or none.
std::vector<std::pair<Dollars, Contracts>> PaperExchange::take(PaperMarket& m, BookSide side, Dollars limit,
                                                               Contracts want, bool dry_run) {
  // A bid for YES meets the NO bids (a NO bid at q is a YES ask at 1 − q); an ask meets the YES bids.
  auto& book = side == BookSide::Bid ? m.no_bids : m.yes_bids;
  std::vector<std::pair<Dollars, Contracts>> out;
  Contracts left = want;
  for (auto it = book.rbegin(); it != book.rend() && left.hundredths > 0; ++it) {
    Dollars yes_price = side == BookSide::Bid ? one_dollar - it->price : it->price;
    if (side == BookSide::Bid ? yes_price > limit : yes_price < limit) break;
    Contracts n{std::min(left.hundredths, it->count.hundredths)};
    if (n.hundredths <= 0) continue;
    out.emplace_back(yes_price, n);
    left -= n;
    if (!dry_run) it->count -= n;
  }
  if (!dry_run) {
    // Emptied levels go only after the walk, whose iterators erasing would invalidate, and before
    // quote, which should see just the levels left.
    std::erase_if(book, [](const exchange::PriceLevel& l) { return l.count.hundredths <= 0; });
    quote(m);
  }
  return out;
}

// Books a sale of YES as a purchase of NO at one dollar less the YES price, then nets it against
// the holding. With 10 YES held that cost 4.00, an ask for 4 at 0.55 pays 1.80 for NO; the 4 pairs
// bring in 4.00, release 1.60 of the old cost and realize 4.00 − 1.60 − 1.80 = 0.60. That leaves 6
// YES at a cost of 2.40 and the balance up by 2.20. Fees are left to the caller.
void PaperExchange::book_fill(PaperMarket& m, exchange::Order& order, BookSide side, Dollars yes_price,
                              Contracts count, bool taker, Clock::time_point now) {
  ++changes_;
  const bool buys_yes = side == BookSide::Bid;
  Dollars paid = buys_yes ? yes_price : one_dollar - yes_price;
  Dollars cost = exchange::cost_of(count, paid);
  balance_ -= cost;

  Position& p = positions_[m.listing.ticker];
  Contracts delta = buys_yes ? count : -count;
  std::int64_t held = magnitude(p.count);
  bool opposite = p.count.hundredths != 0 && ((p.count.hundredths > 0) != (delta.hundredths > 0));
  std::int64_t netted = opposite ? std::min(held, count.hundredths) : 0;
  if (netted > 0) {
    // Each YES held against a NO pays a dollar at once: the pair is worth exactly that.
    Dollars released = share(p.cost, netted, held);
    // A fill larger than the holding flips it: with 4 held and 10 bought, 4/10 of the new cost
    // goes into pairs and 6/10 becomes the cost of the 6 contracts on the new side. released is
    // then all of p.cost, so rounding leaves nothing of the old cost behind.
    Dollars new_share = share(cost, netted, count.hundredths);
    Dollars credit = exchange::cost_of(Contracts{netted}, one_dollar);
    balance_ += credit;
    p.realized += credit - released - new_share;
    p.cost -= released;
    p.cost += cost - new_share;
  } else {
    p.cost += cost;
  }
  p.count += delta;
  p.total_traded += cost;

  order.fill_count_fp += count;
  order.remaining_count_fp -= count;
  if (taker) {
    order.taker_fill_cost_dollars = order.taker_fill_cost_dollars.value_or(Dollars{}) + cost;
  } else {
    order.maker_fill_cost_dollars = order.maker_fill_cost_dollars.value_or(Dollars{}) + cost;
  }
  m.listing.last_price_dollars = yes_price;
  m.listing.volume_fp = m.listing.volume_fp.value_or(Contracts{}) + count;
  if (m.listing.volume_24h_fp) *m.listing.volume_24h_fp += count;

  exchange::Fill f;
  f.fill_id = next_id();
  f.order_id = order.order_id;
  f.ticker = m.listing.ticker;
  f.outcome_side = buys_yes ? "yes" : "no";
  f.book_side = buys_yes ? "bid" : "ask";
  f.count_fp = count;
  f.yes_price_dollars = yes_price;
  f.no_price_dollars = one_dollar - yes_price;
  f.is_taker = taker;
  f.fee_cost = Dollars{};
  f.created_time = rfc3339(now);
  fills_.push_back(std::move(f));
  // Must be appended together with fills_, because fills() pairs the two vectors by index when it
  // filters by time.
  fill_seconds_.push_back(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

Answer<exchange::Order> PaperExchange::create(const exchange::CreateOrder& req, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ++changes_;
  auto found = markets_.find(req.ticker);
  if (found == markets_.end()) return unexpected(Refusal{404, "market_not_found", "no market " + req.ticker});
  PaperMarket& m = found->second;
  // The clock is checked too, since a market can be past its close while still marked active. An
  // order at the exact closing time is refused.
  if (m.listing.status != "active" || past_close(m, now)) {
    return unexpected(Refusal{400, "MARKET_INACTIVE", "the market " + req.ticker + " is not open for trading"});
  }
  // Every order passed to keep holds its client id for good, even a canceled one. A refused order
  // is not kept, so its id can be used again.
  if (req.client_order_id && by_client_id_.contains(*req.client_order_id)) {
    return unexpected(Refusal{409, "order_already_exists", "an order with this client_order_id exists"});
  }
  if (req.count.hundredths <= 0 || req.count.hundredths % Contracts::per_contract != 0) {
    return unexpected(Refusal{400, "invalid_parameters", "count must be a positive whole number of contracts"});
  }
  if (!exchange::is_on_grid(m.listing, req.price)) {
    return unexpected(Refusal{400, "invalid_price", "the price " + exchange::format_dollars(req.price) +
                                                         " is not on the market's price grid (price_ranges)"});
  }
  Dollars worst = req.side == BookSide::Bid ? req.price : one_dollar - req.price;
  // Contracts bought against held ones of the other side pay for themselves at once (the pair
  // is worth a dollar, so each brings at least a dollar less the worst price): selling a holding
  // needs no balance, only what its proceeds do not cover.
  Contracts opposite;
  if (auto held = positions_.find(req.ticker); held != positions_.end()) {
    std::int64_t n = held->second.count.hundredths;
    if (req.side == BookSide::Bid ? n < 0 : n > 0) {
      opposite = Contracts{std::min(magnitude(held->second.count), req.count.hundredths)};
    }
  }
  // With 10 YES held, an ask for 15 at 0.55 has opposite 10 and worst 0.45: 5 × 0.45 for new NO
  // contracts less 10 × 0.55 from the sale is −3.25 before the fee. A result of zero or less
  // passes even on an empty balance.
  Dollars most = exchange::cost_of(req.count - opposite, worst) + taker_fee(options_.fees, req.count, worst) -
                 exchange::cost_of(opposite, one_dollar - worst);
  if (most > balance_) {
    return unexpected(Refusal{400, "insufficient_balance", "the order could cost more than the balance"});
  }

  exchange::Order order;
  order.order_id = next_id();
  order.client_order_id = req.client_order_id;
  order.ticker = req.ticker;
  order.outcome_side = req.side == BookSide::Bid ? "yes" : "no";
  order.book_side = req.side == BookSide::Bid ? "bid" : "ask";
  order.yes_price_dollars = req.price;
  order.initial_count_fp = req.count;
  order.remaining_count_fp = req.count;
  order.created_time = rfc3339(now);

  bool fill_or_kill = req.time_in_force == TimeInForce::FillOrKill;
  // A dry run adds up what the limit can reach; the lock is held throughout, so the real take
  // below meets the same book. An order that cannot fill whole is kept as canceled and answered as
  // an order, not as a Refusal.
  if (fill_or_kill) {
    Contracts available;
    for (const auto& [price, n] : take(m, req.side, req.price, req.count, true)) available += n;
    if (available < req.count) {
      order.status = "canceled";
      order.remaining_count_fp = Contracts{};
      keep(order);
      return order;
    }
  }
  std::size_t first_fill = fills_.size();
  Dollars fee;
  for (const auto& [yes_price, n] : take(m, req.side, req.price, req.count, false)) {
    book_fill(m, order, req.side, yes_price, n, true, now);
    fee += taker_fee(options_.fees, n, req.side == BookSide::Bid ? yes_price : one_dollar - yes_price);
  }
  // The fees of all price levels are charged as one sum and written on the order's last fill,
  // while its other fills keep zero, so adding up fee_cost counts the fee once. The lock
  // guarantees that fills_.back() belongs to this order.
  if (fills_.size() > first_fill) {
    balance_ -= fee;
    positions_[req.ticker].fees += fee;
    order.taker_fees_dollars = fee;
    fills_.back().fee_cost = fee;
  }
  if (order.remaining_count_fp.hundredths == 0) {
    order.status = "executed";
  } else if (req.time_in_force == TimeInForce::GoodTillCanceled) {
    order.status = "resting";
  } else {
    order.status = "canceled";
    order.remaining_count_fp = Contracts{};
  }
  keep(order);
  return order;
}

// The maps hold indexes rather than pointers, because push_back may move the vector's contents.
// They stay right only while orders_ is never erased from or reordered. A copy is stored, so later
// changes must be made in orders_.
void PaperExchange::keep(const exchange::Order& order) {
  orders_.push_back(order);
  by_order_id_[order.order_id] = orders_.size() - 1;
  if (order.client_order_id) by_client_id_[*order.client_order_id] = orders_.size() - 1;
}

Answer<exchange::Order> PaperExchange::cancel(const std::string& order_id, Clock::time_point) {
  std::lock_guard lock(mutex_);
  ++changes_;
  auto it = by_order_id_.find(order_id);
  if (it == by_order_id_.end()) return unexpected(Refusal{404, "not_found", "no order " + order_id});
  exchange::Order& o = orders_[it->second];
  if (o.status != "resting") return unexpected(Refusal{400, "order_not_resting", "the order is not resting"});
  // Only the unfilled rest is dropped; earlier fills, their cost and the position stand.
  o.status = "canceled";
  o.remaining_count_fp = Contracts{};
  return o;
}

exchange::ExchangeStatus PaperExchange::status() const { return {true, true, std::nullopt}; }

std::pair<std::vector<exchange::Market>, std::optional<std::string>> PaperExchange::markets(
    const std::optional<std::string>& status, const std::optional<std::string>& series,
    const std::optional<std::string>& event, const std::vector<std::string>& tickers, std::size_t limit,
    const std::optional<std::string>& cursor) const {
  std::lock_guard lock(mutex_);
  std::vector<exchange::Market> out;
  auto it = cursor && !cursor->empty() ? markets_.upper_bound(*cursor) : markets_.begin();
  for (; it != markets_.end(); ++it) {
    const auto& l = it->second.listing;
    if (status && !status_matches(*status, l.status)) continue;
    if (series && l.series_ticker != *series) continue;
    if (event && l.event_ticker != *event) continue;
    if (!tickers.empty() && std::find(tickers.begin(), tickers.end(), l.ticker) == tickers.end()) continue;
    // The limit is tested once a further match is found, so a cursor means the next page has
    // something. With limit 2 and matches A, B and C, reaching C returns A and B with cursor B,
    // and the next call starts after B.
    if (out.size() == limit) {
      std::string next = out.back().ticker;
      return {std::move(out), std::move(next)};
    }
    out.push_back(l);
  }
  return {std::move(out), std::nullopt};
}

std::optional<exchange::Market> PaperExchange::market(const std::string& ticker) const {
  std::lock_guard lock(mutex_);
  auto it = markets_.find(ticker);
  if (it == markets_.end()) return std::nullopt;
  return it->second.listing;
}

bool PaperExchange::knows_event(const std::string& event_ticker) const {
  std::lock_guard lock(mutex_);
  return listed_events_.contains(event_ticker);
}

std::optional<double> PaperExchange::hidden_probability(const std::string& ticker) const {
  std::lock_guard lock(mutex_);
  auto it = markets_.find(ticker);
  if (it == markets_.end()) return std::nullopt;
  return it->second.probability;
}

std::optional<exchange::OrderBook> PaperExchange::order_book(const std::string& ticker, std::size_t depth) const {
  std::lock_guard lock(mutex_);
  auto it = markets_.find(ticker);
  if (it == markets_.end()) return std::nullopt;
  auto best = [depth](const std::vector<exchange::PriceLevel>& levels) -> std::optional<std::vector<exchange::PriceLevel>> {
    if (levels.empty()) return std::nullopt;
    // Depth 0 means the whole side. The best levels are last, so bids of 0.30, 0.35 and 0.40 at
    // depth 2 give 0.35 and 0.40.
    std::size_t n = depth == 0 ? levels.size() : std::min(depth, levels.size());
    return std::vector<exchange::PriceLevel>(levels.end() - static_cast<std::ptrdiff_t>(n), levels.end());
  };
  return exchange::OrderBook{best(it->second.yes_bids), best(it->second.no_bids)};
}

std::vector<std::pair<std::string, std::string>> PaperExchange::series_of(const std::optional<std::string>& category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [ticker, m] : markets_) {
    if (category && m.category != *category) continue;
    // The pair is (series, category), the reverse of the order PublicFeed takes; a market without
    // a series gives an empty name.
    std::pair<std::string, std::string> entry{m.listing.series_ticker.value_or(""), m.category};
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
  }
  return out;
}

exchange::Balance PaperExchange::balance() const {
  std::lock_guard lock(mutex_);
  Dollars value = balance_;
  for (const auto& [ticker, p] : positions_) value += p.cost;
  // One account backs every shard here: shard 0 and each shard a listed market names report the
  // whole balance, so an order on any shard is covered as on a funded one, and no transfers
  // between shards need simulating.
  std::set<std::int32_t> shards = {0};
  for (const auto& [ticker, m] : markets_) shards.insert(m.listing.exchange_index.value_or(0));
  std::vector<exchange::ShardBalance> breakdown;
  for (std::int32_t shard : shards) breakdown.push_back({shard, balance_});
  // Cash and value are cut to whole cents, so 12,345,678 micro-dollars reports 1234, while the
  // breakdown keeps the exact amount. Open positions count at cost, not at market price.
  return {balance_.micros / cent, value.micros / cent, std::nullopt, std::move(breakdown)};
}

std::vector<exchange::MarketPosition> PaperExchange::positions() const {
  std::lock_guard lock(mutex_);
  std::vector<exchange::MarketPosition> out;
  for (const auto& [ticker, p] : positions_) {
    // A position netted to zero is not reported but stays in positions_, so its realized gain and
    // fees carry on if trading resumes.
    if (p.count.hundredths == 0) continue;
    out.push_back({ticker, p.count, p.cost, p.total_traded, p.realized, p.fees});
  }
  return out;
}

std::vector<exchange::Fill> PaperExchange::fills(std::optional<std::int64_t> min_ts) const {
  std::lock_guard lock(mutex_);
  if (!min_ts) return fills_;
  std::vector<exchange::Fill> out;
  for (std::size_t i = 0; i < fills_.size(); ++i) {
    if (fill_seconds_[i] >= *min_ts) out.push_back(fills_[i]);
  }
  return out;
}

std::vector<exchange::Settlement> PaperExchange::settlements() const {
  std::lock_guard lock(mutex_);
  return settlements_;
}

std::vector<exchange::Order> PaperExchange::orders(const std::optional<std::string>& ticker) const {
  std::lock_guard lock(mutex_);
  std::vector<exchange::Order> out;
  for (const auto& o : orders_) {
    if (!ticker || o.ticker == *ticker) out.push_back(o);
  }
  return out;
}

std::optional<exchange::Order> PaperExchange::order(const std::string& order_id) const {
  std::lock_guard lock(mutex_);
  auto it = by_order_id_.find(order_id);
  if (it == by_order_id_.end()) return std::nullopt;
  return orders_[it->second];
}

}  // namespace moonwake::paper
