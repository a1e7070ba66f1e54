// The paper account's save format: what the exchange's own records cannot say, beside them.
#include "paper/exchange.hpp"
#include "paper/exchange_detail.hpp"

namespace moonwake::paper {

using namespace detail;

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
  std::optional<bool> outcome;  // the result fixed at listing, when it was
  std::optional<std::int64_t> closes;
  std::optional<std::int64_t> settles;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("listing", s.listing);
    f("category", s.category);
    f("probability", s.probability);
    f("fair", s.fair);
    f("outcome", s.outcome);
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
    SavedMarket saved{m.listing, m.category, {}, {}, {}, {}, {}};
    if (!m.external) {
      // A held market of the seeded world comes back at the next start and settles as it would have.
      saved.probability = m.probability;
      saved.fair = m.fair;
      saved.outcome = m.outcome;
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
      market.outcome = m.outcome;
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

}  // namespace moonwake::paper
