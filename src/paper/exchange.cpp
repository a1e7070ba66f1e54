#include "paper/exchange.hpp"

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

constexpr std::int64_t cent = Dollars::per_cent;

std::int64_t magnitude(Contracts c) { return c.hundredths < 0 ? -c.hundredths : c.hundredths; }

// a × n / d for money, exact to the micro-dollar (rounded toward zero) without overflow.
Dollars share(Dollars a, std::int64_t n, std::int64_t d) {
  if (d == 0) return Dollars{0};
  return Dollars{static_cast<std::int64_t>(static_cast<__int128>(a.micros) * n / d)};
}

std::int64_t unix_seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// When a listed market closes by its own close time; the far future when it names none.
Clock::time_point close_of(const exchange::Market& listing) {
  if (auto t = parse_rfc3339(listing.close_time)) return std::chrono::time_point_cast<Clock::duration>(*t);
  return Clock::time_point::max();
}

bool past_close(const PaperMarket& m, Clock::time_point now) {
  return m.closes != Clock::time_point{} && now >= m.closes;
}

Dollars dollars_of(double fraction) { return Dollars{static_cast<std::int64_t>(std::llround(fraction * 100)) * cent}; }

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

namespace {

// The account as a file keeps it: what the exchange's own records cannot say (a position's cost
// and realised P&L, the id counter, the followed markets it still holds), beside those records.
struct SavedPosition {
  std::string ticker;
  Contracts count;
  Dollars cost;
  Dollars total_traded;
  Dollars realized;
  Dollars fees;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("count", s.count);
    f("cost", s.cost);
    f("total_traded", s.total_traded);
    f("realized", s.realized);
    f("fees", s.fees);
  }
};
struct SavedMarket {
  exchange::Market listing;
  std::string category;
  // A market of the seeded world: what settles it, and when it closes (Unix seconds). Absent
  // for a market followed from the exchange, which the exchange settles.
  std::optional<double> probability;
  std::optional<double> fair;
  std::optional<std::int64_t> closes;
  std::optional<std::int64_t> settles;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("listing", s.listing);
    f("category", s.category);
    f("probability", s.probability);
    f("fair", s.fair);
    f("closes", s.closes);
    f("settles", s.settles);
  }
};
struct SavedAccount {
  Dollars balance;
  std::uint64_t ids = 0;
  std::vector<SavedPosition> positions;
  std::vector<SavedMarket> markets;
  std::vector<exchange::Order> orders;
  std::vector<exchange::Fill> fills;
  std::vector<std::int64_t> fill_seconds;
  std::vector<exchange::Settlement> settlements;
  std::optional<std::vector<std::string>> events;  // every event this account's exchange listed
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("balance", s.balance);
    f("ids", s.ids);
    f("positions", s.positions);
    f("markets", s.markets);
    f("orders", s.orders);
    f("fills", s.fills);
    f("fill_seconds", s.fill_seconds);
    f("settlements", s.settlements);
    f("events", s.events);
  }
};

}  // namespace

std::uint64_t PaperExchange::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::string PaperExchange::account_text() const {
  std::lock_guard lock(mutex_);
  SavedAccount a{balance_, ids_, {}, {}, orders_, fills_, fill_seconds_, settlements_,
                 std::vector<std::string>(listed_events_.begin(), listed_events_.end())};
  for (const auto& [ticker, p] : positions_) {
    a.positions.push_back({ticker, p.count, p.cost, p.total_traded, p.realized, p.fees});
    auto found = markets_.find(ticker);
    if (found == markets_.end()) continue;
    const PaperMarket& m = found->second;
    SavedMarket saved{m.listing, m.category, {}, {}, {}, {}};
    if (!m.external) {
      // A held market of the seeded world comes back at the next start and settles as it would have.
      saved.probability = m.probability;
      saved.fair = m.fair;
      saved.closes = unix_seconds(m.closes);
      if (m.settles) saved.settles = unix_seconds(*m.settles);
    }
    a.markets.push_back(std::move(saved));
  }
  return json::to_text(a);
}

Expected<Done, std::string> PaperExchange::restore_account(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return unexpected(std::string("it is not JSON"));
  auto a = json::read<SavedAccount>(*doc);
  if (!a) return unexpected(a.error().text());
  if (a->fill_seconds.size() != a->fills.size()) return unexpected(std::string("its fills and their times differ"));
  std::lock_guard lock(mutex_);
  balance_ = a->balance;
  ids_ = a->ids;
  positions_.clear();
  for (const auto& p : a->positions) positions_[p.ticker] = {p.count, p.cost, p.total_traded, p.realized, p.fees};
  for (const auto& m : a->markets) {
    if (markets_.contains(m.listing.ticker)) continue;
    PaperMarket market;
    market.listing = m.listing;
    market.category = m.category;
    market.external = !m.probability || !m.closes;
    market.closes = close_of(m.listing);
    if (!market.external) {
      market.probability = *m.probability;
      market.fair = m.fair.value_or(*m.probability);
      market.closes = Clock::time_point(std::chrono::seconds(*m.closes));
      if (m.settles) market.settles = Clock::time_point(std::chrono::seconds(*m.settles));
      if (market.listing.status == "active") draw_book(market);
    }
    markets_.emplace(m.listing.ticker, std::move(market));
  }
  orders_.clear();
  by_order_id_.clear();
  by_client_id_.clear();
  for (const auto& o : a->orders) keep(o);
  fills_ = std::move(a->fills);
  fill_seconds_ = std::move(a->fill_seconds);
  settlements_ = std::move(a->settlements);
  if (a->events) listed_events_.insert(a->events->begin(), a->events->end());
  for (const auto& [ticker, m] : markets_) listed_events_.insert(m.listing.event_ticker);
  return Done{};
}

std::string rfc3339(Clock::time_point t) {
  std::time_t seconds = Clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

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
  std::string ticker = market.listing.ticker;
  listed_events_.insert(market.listing.event_ticker);
  markets_.insert_or_assign(ticker, std::move(market));
}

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
  if (!m.external || m.listing.status == "finalized") return;
  m.listing = listing;
  m.closes = close_of(listing);
  // Settled here only by conclude, which pays the positions out.
  if (m.listing.status == "finalized") m.listing.status = "determined";
  // Once its book is known, the book sets the quotes, as it does for any order.
  if (!m.yes_bids.empty() || !m.no_bids.empty()) quote(m);
}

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
    std::erase_if(book, [](const exchange::PriceLevel& l) { return l.count.hundredths <= 0; });
    quote(m);
  }
  return out;
}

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
  fill_seconds_.push_back(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

Answer<exchange::Order> PaperExchange::create(const exchange::CreateOrder& req, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ++changes_;
  auto found = markets_.find(req.ticker);
  if (found == markets_.end()) return unexpected(Refusal{404, "market_not_found", "no market " + req.ticker});
  PaperMarket& m = found->second;
  if (m.listing.status != "active" || past_close(m, now)) {
    return unexpected(Refusal{400, "MARKET_INACTIVE", "the market " + req.ticker + " is not open for trading"});
  }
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
  o.status = "canceled";
  o.remaining_count_fp = Contracts{};
  return o;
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
      bool yes = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < m.probability;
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
  return {balance_.micros / cent, value.micros / cent, std::nullopt, std::move(breakdown)};
}

std::vector<exchange::MarketPosition> PaperExchange::positions() const {
  std::lock_guard lock(mutex_);
  std::vector<exchange::MarketPosition> out;
  for (const auto& [ticker, p] : positions_) {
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
