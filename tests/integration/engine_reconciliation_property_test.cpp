// A seeded random run of the engine against the paper exchange: buys through the executor (some
// sent by an engine that died before recording them), closes through the close command (some
// retried, some sold by hand behind the store), prices moving and markets settling, and the
// reconciliations at random. After a final reconciliation the store says what the exchange says:
// its balance and positions, one trade per order with fills, each signal's order carrying it,
// and results adding up to what the account gained or lost.
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "engine/trading/closing.hpp"
#include "engine/trading/execution.hpp"
#include "engine/trading/sync.hpp"
#include "integration/trading_account.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"

namespace moonwake::engine::trading {
namespace {

class ReconciliationProperty : public ::testing::TestWithParam<std::uint64_t>, protected test::TradingAccount {
 protected:
  std::mt19937_64 rng;
  paper::Clock::time_point now = start;
  std::vector<std::string> tickers;
  std::vector<std::string> signals;
  std::string last_command;
  int listed = 0;

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  // A market with a drawn book, closing 20 minutes to 4 hours from now.
  void list_one() {
    paper::PaperMarket m;
    m.listing.ticker =
        "KXHIGHNY-27JAN" + std::to_string(10 + listed / 6) + "-B" + std::to_string(40 + listed % 6) + ".5";
    ++listed;
    m.listing.event_ticker = m.listing.ticker.substr(0, m.listing.ticker.rfind('-'));
    m.listing.series_ticker = "KXHIGHNY";
    auto closes = now + std::chrono::minutes(uniform(20, 240));
    m.listing.open_time = paper::rfc3339(now);
    m.listing.close_time = paper::rfc3339(closes);
    m.category = "weather";
    m.probability = uniform(10, 90) / 100.0;
    m.fair = uniform(20, 80) / 100.0;
    m.closes = closes;
    tickers.push_back(m.listing.ticker);
    service->exchange->list(std::move(m));
  }

  std::vector<std::string> active() {
    std::vector<std::string> out;
    for (const auto& t : tickers) {
      if (service->exchange->market(t)->status == "active") out.push_back(t);
    }
    return out;
  }
  std::vector<std::string> held() {
    std::vector<std::string> out;
    for (const auto& p : service->exchange->positions()) out.push_back(p.ticker);
    return out;
  }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(uniform(0, static_cast<int>(from.size()) - 1))];
  }

  void step(int i) {
    int r = uniform(0, 99);
    if (r < 30) {
      auto open = active();
      if (open.empty()) return;
      const std::string& ticker = pick(open);
      Side side = chance(0.5) ? Side::Yes : Side::No;
      if (!ask(ticker, side)) return;
      std::string id = "p" + std::to_string(i);
      signals.push_back(id);
      if (chance(0.7)) {
        auto done = buy(id, ticker, side, uniform(1, 8));
        ASSERT_NE(done.outcome, Execution::Outcome::Failed) << done.reason;
      } else {
        // Sent, and the engine died before it recorded anything.
        approve(id, ticker, side, uniform(1, 8));
        sent_behind_the_store(id, ticker, side, uniform(1, 8));
      }
    } else if (r < 35) {
      // The executor comes back to the signals still approved.
      auto approved = store::approved_signal_ids(*pool->acquire());
      ASSERT_TRUE(approved);
      Executor executor(*client, pool, hub, risk);
      for (const auto& id : *approved) {
        auto done = executor.execute(id);
        ASSERT_NE(done.outcome, Execution::Outcome::Failed) << done.reason;
      }
    } else if (r < 38) {
      // Both sides restart: the paper exchange from the account it kept, the engine with a new
      // connection and nothing in memory; every order from here on has an id never seen before.
      std::string kept = service->exchange->account_text();
      ASSERT_TRUE(service->exchange->restore_account(kept));
      client = std::make_unique<exchange::ExchangeClient>(client_options());
    } else if (r < 45) {
      auto holding = held();
      std::optional<std::vector<std::string>> only;
      if (chance(0.6) && !holding.empty()) {
        only.emplace();
        for (const auto& t : holding) {
          if (chance(0.5)) only->push_back(t);
        }
        if (chance(0.2)) only->push_back("KXNOTHELD-1");
      }
      std::string command = chance(0.25) && !last_command.empty() ? last_command : "c" + std::to_string(i);
      last_command = command;
      auto closed = close_positions(*client, *pool, *hub, command, only, Dollars::from_cents(uniform(0, 5)));
      ASSERT_TRUE(closed) << closed.error();
      for (const auto& c : *closed) {
        EXPECT_NE(c.outcome, PositionClose::Outcome::Failed) << c.ticker << ": " << c.detail;
      }
    } else if (r < 53) {
      // Sold by hand, behind the store.
      auto positions = service->exchange->positions();
      std::erase_if(positions, [&](const exchange::MarketPosition& p) {
        return service->exchange->market(p.ticker)->status != "active";
      });
      if (positions.empty()) return;
      const auto& p = pick(positions);
      bool yes = p.position_fp.hundredths > 0;
      auto book = service->exchange->order_book(p.ticker, 0);
      const auto& bids = yes ? book->yes_dollars : book->no_dollars;
      if (!bids) return;
      Dollars limit{std::max<std::int64_t>(bids->back().price.micros - 20'000, 10'000)};
      Contracts n{std::min(std::abs(p.position_fp.hundredths), Contracts::whole(uniform(1, 6)).hundredths)};
      auto sold = service->exchange->create({p.ticker, yes ? exchange::BookSide::Ask : exchange::BookSide::Bid, n,
                                             yes ? limit : test::usd("1") - limit,
                                             exchange::TimeInForce::ImmediateOrCancel,
                                             exchange::SelfTradePrevention::TakerAtCross,
                                             exchange::close_order_id("h" + std::to_string(i), p.ticker), std::nullopt},
                                            paper::Clock::now());
      ASSERT_TRUE(sold) << sold.error().message;
    } else if (r < 68) {
      now += std::chrono::minutes(uniform(1, 45));
      service->exchange->advance(now);
      while (active().size() < 5) list_one();
    } else {
      // One of the three, so that any of them may come long before or after the others.
      for (int w = uniform(0, 2); w >= 0; w = -1) {
        if (w == 0) {
          auto done = reconcile_account(*client, *pool, *hub);
          ASSERT_TRUE(done) << done.error();
        } else if (w == 1) {
          auto done = reconcile_fills(*client, *pool, *hub);
          ASSERT_TRUE(done) << done.error();
        } else {
          auto done = reconcile_settlements(*client, *pool, *hub);
          ASSERT_TRUE(done) << done.error();
        }
      }
    }
  }

  // What the store must say once reconciled.
  void expect_store_says_what_the_exchange_says() {
    auto conn = pool->acquire();
    auto balance = service->exchange->balance();
    EXPECT_DOUBLE_EQ(store::read_balance(*conn), static_cast<double>(balance.balance) / 100);

    // Positions: the account's stored value, and the executed trades of each market.
    std::map<std::string, std::int64_t> exchange_positions;
    for (const auto& p : service->exchange->positions()) {
      exchange_positions[p.ticker] = p.position_fp.hundredths / Contracts::per_contract;
    }
    std::map<std::string, std::int64_t> stored_positions;
    for (const auto& p : store::parse_positions(store::state_value(*conn, "positions").value_or("[]"))) {
      stored_positions[p.ticker] = p.side == Side::Yes ? p.count : -p.count;
    }
    EXPECT_EQ(stored_positions, exchange_positions);
    auto rows = trades();
    std::map<std::string, std::int64_t> open;
    for (const auto& t : rows) {
      if (t.status == "executed") open[t.ticker] += t.side == "yes" ? t.count : -t.count;
    }
    std::erase_if(open, [](const auto& e) { return e.second == 0; });
    EXPECT_EQ(open, exchange_positions);
    // As the exchange nets them, a market's open trades hold one side.
    std::map<std::string, std::set<std::string>> sides;
    for (const auto& t : rows) {
      if (t.status == "executed") sides[t.ticker].insert(t.side);
    }
    for (const auto& [ticker, held] : sides) EXPECT_EQ(held.size(), 1u) << ticker;

    // One trade per order with fills: its rows (a trade split by a sale, an order that both sold
    // and bought) add up to what filled, and no row names an order the exchange does not have.
    std::map<std::string, std::int64_t> counted;
    for (const auto& t : rows) {
      ASSERT_TRUE(t.kalshi_order_id) << t.id;
      counted[*t.kalshi_order_id] += t.count;
    }
    std::map<std::string, std::string> signal_of_order;
    for (const auto& id : signals) signal_of_order[exchange::signal_order_id(id)] = id;
    std::size_t filled_orders = 0;
    for (const auto& o : service->exchange->orders(std::nullopt)) {
      std::int64_t filled = o.fill_count_fp.hundredths / Contracts::per_contract;
      auto it = counted.find(o.order_id);
      if (filled == 0) {
        EXPECT_TRUE(it == counted.end() || it->second == 0) << o.order_id;
        counted.erase(o.order_id);
        continue;
      }
      ++filled_orders;
      ASSERT_NE(it, counted.end()) << "no trade for " << o.order_id;
      EXPECT_EQ(it->second, filled) << o.order_id;
      counted.erase(it);
      if (auto s = signal_of_order.find(o.client_order_id.value_or("")); s != signal_of_order.end()) {
        EXPECT_EQ(signal_status(s->second), "executed") << s->second;
        for (const auto& t : rows) {
          if (t.kalshi_order_id == o.order_id) {
            EXPECT_EQ(t.signal_id, s->second) << t.id;
          }
        }
      }
    }
    EXPECT_TRUE(counted.empty()) << counted.size() << " trades name no order of the exchange";
    EXPECT_GT(filled_orders, 20u);

    // Nothing settled on the exchange is still open in the store.
    for (const auto& s : service->exchange->settlements()) EXPECT_EQ(open.count(s.ticker), 0u) << s.ticker;

    // Results: what the account gained or lost is the settled trades' results less what the open
    // ones cost, within a cent a trade.
    double results = 0;
    double open_cost = 0;
    std::int64_t priced = 0;
    for (const auto& t : rows) {
      if (t.pnl) {
        results += *t.pnl;
        ++priced;
      }
      if (t.status == "executed") {
        open_cost += t.cost;
        ++priced;
      }
    }
    double gained = static_cast<double>(balance.balance - 100'000) / 100;
    EXPECT_NEAR(results - open_cost, gained, 0.01 * static_cast<double>(priced + 1))
        << "results " << results << ", open cost " << open_cost;
  }
};

// MOONWAKE_PROPERTY_SEED=<seed> runs that seed alone (a failure prints its seed).
TEST_P(ReconciliationProperty, AfterAnyRunOfOrdersAndReconciliationsTheStoreSaysWhatTheExchangeSays) {
  std::uint64_t seed = GetParam();
  if (const char* text = std::getenv("MOONWAKE_PROPERTY_SEED")) {
    if (GetParam() != 20261217) GTEST_SKIP() << "one seed is asked for";
    seed = std::strtoull(text, nullptr, 10);
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + " (MOONWAKE_PROPERTY_SEED repeats it)");
  rng.seed(seed);
  for (int i = 0; i < 6; ++i) list_one();
  for (int i = 0; i < 400 && !HasFatalFailure(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    step(i);
  }
  ASSERT_FALSE(HasFatalFailure());
  auto fills = reconcile_fills(*client, *pool, *hub);
  ASSERT_TRUE(fills) << fills.error();
  auto settled = reconcile_settlements(*client, *pool, *hub);
  ASSERT_TRUE(settled) << settled.error();
  auto account = reconcile_account(*client, *pool, *hub);
  ASSERT_TRUE(account) << account.error();
  expect_store_says_what_the_exchange_says();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReconciliationProperty, ::testing::Values(20261217, 7, 42, 1009));

}  // namespace
}  // namespace moonwake::engine::trading
