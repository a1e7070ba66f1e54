// The trading loop on the paper exchange: one pass reconciles, syncs and executes, and each stop
// alone holds approved signals back while reconciliation goes on.
#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "api/state.hpp"
#include "engine/trading/trader.hpp"
#include "integration/paper_stand_in.hpp"
#include "store/engine_state.hpp"
#include "store/markets.hpp"
#include "store/signals.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::trading {
namespace {

class EngineTrader : public ::testing::Test, protected test::PaperStandIn {
 protected:
  test::ScratchStore scratch{"moonwake-trader"};
  std::shared_ptr<api::ApiState> state = std::make_shared<api::ApiState>();
  std::string ticker;

  void SetUp() override {
    state->db = scratch.pool();
    state->events = bus::EventHub::create(512);
    state->exchange = std::make_shared<bus::ExchangeMonitor>("paper", false, true, dir / "keys" / "absent.pem");
    ticker = first_open_ticker();
  }
  void TearDown() override { state.reset(); }
  std::unique_ptr<Trader> trader(bool orders_allowed = true) {
    TraderOptions options;
    options.orders_allowed = orders_allowed;
    return std::make_unique<Trader>(Shared{state->db, state->events, state->exchange}, std::make_unique<exchange::ExchangeClient>(client_options()), options);
  }
  void sql(const std::string& text, std::initializer_list<store::Bind> binds = {}) {
    auto writer = state->db->writer();
    ASSERT_TRUE(writer);
    auto r = store::execute(**writer, text, binds);
    ASSERT_TRUE(r) << r.error().message;
  }
  void approve(const std::string& id) {
    double price = service->exchange->market(ticker)->yes_ask_dollars->to_double();
    sql("INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
        "confidence, suggested_contracts, suggested_price, status) VALUES (?, ?, 'T', 'weather', 'yes', ?, ?, 0.2, "
        "0.8, 3, ?, 'approved')",
        {id, ticker, price + 0.2, price, price});
  }
  std::string status_of(const std::string& id) {
    auto row = store::signal_by_id(*state->db->acquire(), id);
    return row && *row ? (*row)->status : "none";
  }
};

TEST_F(EngineTrader, OnePassReconcilesSyncsAndExecutes) {
  approve("s-1");
  auto t = trader();
  t->tick(std::chrono::steady_clock::now());
  auto conn = state->db->acquire();
  EXPECT_EQ(store::state_value(*conn, "balance").has_value(), true);
  auto report = state->exchange->report(false);
  EXPECT_TRUE(report.connected);
  EXPECT_EQ(report.exchange_trading, true);
  // The default configuration leaves NBA off: every other category's markets are stored.
  EXPECT_EQ(store::market_page(*conn, MarketCategory::Weather, 200, 0).total, 48);
  EXPECT_EQ(store::market_page(*conn, MarketCategory::Nba, 200, 0).total, 0);
  EXPECT_EQ(status_of("s-1"), "executed");
  EXPECT_EQ(service->exchange->orders(ticker).size(), 1u);
}

TEST_F(EngineTrader, EachStopAloneHoldsApprovedSignalsBack) {
  struct Case {
    const char* name;
    bool orders_allowed;
    const char* setup;  // a statement that brings the stop about
    std::string_view because;
  };
  const Case cases[] = {
      {"production without live trading", false, nullptr, "live_trading"},
      {"paused", true, "INSERT OR REPLACE INTO engine_state (key, value) VALUES ('paused', 'true')", "paused"},
      {"today's stop loss", true,
       "INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) VALUES (date('now'), 'weather', 0, 3, "
       "-30, 3)",
       "stop loss"},
  };
  int n = 0;
  for (const auto& c : cases) {
    sql("DELETE FROM daily_stats");
    sql("DELETE FROM engine_state WHERE key = 'paused'");
    if (c.setup) sql(c.setup);
    std::string id = "held-" + std::to_string(n++);
    approve(id);
    auto receiver = state->events->subscribe();
    auto t = trader(c.orders_allowed);
    t->tick(std::chrono::steady_clock::now());
    EXPECT_EQ(status_of(id), "approved") << c.name;
    auto verdict = t->verdict();
    ASSERT_FALSE(verdict.may_buy()) << c.name;
    EXPECT_NE(verdict.reason.find(c.because), std::string::npos) << c.name << ": " << verdict.reason;
    // Every client can tell why: the status route says it too.
    EXPECT_EQ(state->exchange->report(false).orders_held_because, verdict.reason) << c.name;
    // Reconciliation went on.
    EXPECT_TRUE(state->exchange->report(false).connected) << c.name;
    sql("UPDATE trade_signals SET status = 'rejected' WHERE id = ?", {id});
  }
  EXPECT_TRUE(service->exchange->orders(ticker).empty());
}

}  // namespace
}  // namespace moonwake::engine::trading

namespace moonwake::engine::trading {
namespace {

// What the loop announces, by type and title.
std::vector<std::string> announced(bus::Receiver& receiver) {
  std::vector<std::string> out;
  while (auto next = receiver.try_next()) {
    auto* e = std::get_if<bus::PublishedPtr>(&*next);
    if (!e) continue;
    if (auto* n = std::get_if<events::Notification>(&(*e)->event)) {
      out.push_back("Notification " + std::string(json::word(n->level)) + " " + n->title);
    } else if (auto* err = std::get_if<events::Error>(&(*e)->event)) {
      out.push_back("Error " + err->code);
    }
  }
  return out;
}

// A daily-high series the exchange lists beyond the table's is synced and scanned too (the
// weather scanner then names it a city it has no station for).
TEST_F(EngineTrader, ASeriesTheExchangeListsBeyondTheTablesIsSyncedToo) {
  paper::PaperMarket m;
  m.listing.ticker = "KXHIGHSEA-26DEC19-B44.5";
  m.listing.event_ticker = "KXHIGHSEA-26DEC19";
  m.listing.series_ticker = "KXHIGHSEA";
  m.listing.title = "Highest temperature in Seattle on Dec 19, 2026?";
  m.listing.strike_type = "between";
  m.listing.floor_strike = 44;
  m.listing.cap_strike = 45;
  m.category = "weather";
  m.closes = std::chrono::system_clock::now() + std::chrono::hours(6);
  m.listing.close_time = paper::rfc3339(m.closes);
  service->exchange->list(m);
  auto t = trader();
  t->tick(std::chrono::steady_clock::now());
  auto conn = state->db->acquire();
  EXPECT_EQ(store::market_page(*conn, MarketCategory::Weather, 200, 0).total, 49);
}

TEST_F(EngineTrader, AScanWhoseReadsAllFailSaysSoOnceAndTheStatusNamesEachScanner) {
  auto t = trader();
  t->tick(std::chrono::steady_clock::now());  // a first good pass
  auto receiver = state->events->subscribe();
  service->faults->server_errors = 1'000'000;  // the exchange answers nothing now
  t->on_event(events::ScanTrigger{"weather"});
  auto first = announced(receiver);
  EXPECT_NE(std::find(first.begin(), first.end(), "Notification warning Weather markets not read"), first.end())
      << testing::PrintToString(first);
  EXPECT_NE(std::find(first.begin(), first.end(), "Error scan_weather"), first.end()) << testing::PrintToString(first);
  EXPECT_NE(std::find(first.begin(), first.end(), "Notification error Scan Failed"), first.end())
      << testing::PrintToString(first);
  // The same failure again is not announced again; only the scan's own answer is.
  t->on_event(events::ScanTrigger{"weather"});
  EXPECT_EQ(announced(receiver), (std::vector<std::string>{"Notification error Scan Failed"}));

  auto report = state->exchange->report(false);
  auto weather = std::find_if(report.scanners.begin(), report.scanners.end(),
                              [](const bus::ScannerReport& s) { return s.category == "weather"; });
  ASSERT_NE(weather, report.scanners.end());
  EXPECT_FALSE(weather->has_scanner);  // no scanner in this test: its markets are synced, nothing proposes
  ASSERT_TRUE(weather->last_error);
  EXPECT_NE(weather->last_error->find("KXHIGH"), std::string::npos) << *weather->last_error;
  EXPECT_TRUE(weather->last_run);  // the first pass read them
  EXPECT_TRUE(report.market_data_error);
}

}  // namespace
}  // namespace moonwake::engine::trading
