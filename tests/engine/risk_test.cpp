// The one trading state: what holds orders back, and only buying or everything.
#include "engine/trading/risk.hpp"

#include <gtest/gtest.h>

#include "store/engine_state.hpp"
#include "store/query.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::trading {
namespace {

// Returns void because ASSERT_TRUE leaves the function with a bare return. A failed statement
// therefore ends only this helper, and the calling test runs on.
void sql(store::Connection& conn, const std::string& statements) {
  auto done = conn.exec(statements);
  ASSERT_TRUE(done) << done.error().message;
}

TEST(Risk, EachStateAndItsReason) {
  struct Case {
    const char* name;
    // May hold several statements separated by semicolons, run in one exec; an empty string runs
    // none.
    const char* setup;  // statements bringing it about
    TradingState state;
    // A piece of the reason to look for. An empty piece is found in any text, so the first row
    // checks the state alone.
    std::string_view because;
  };
  // Rows dated date('now') count as today's. In the open position row the exposure is in cents
  // while the market's price is in dollars: 800 over 10 contracts is 80¢ paid each, against a
  // yes_price of 0.2, so 10 × 60¢ = $6 is lost on top of the settled $5.
  const Case cases[] = {
      {"nothing holds it back", "", TradingState::Active, ""},
      {"paused: closing still works", "INSERT INTO engine_state (key, value) VALUES ('paused', 'true')",
       TradingState::Reducing, "paused"},
      {"today's settled loss", "INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) VALUES "
                               "(date('now'), 'weather', 0, 2, -25, 2)",
       TradingState::Reducing, "stop loss"},
      // $5 lost today and 10 YES bought at 80¢ now worth 20¢: $11 in all, past a $10 stop loss.
      {"an open losing position counts toward the stop loss",
       "INSERT INTO engine_state (key, value) VALUES ('daily_stop_loss', '10');"
       "INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) VALUES (date('now'), 'weather', 0, 1, -5, 1);"
       "INSERT INTO markets (ticker, title, series_ticker, category, yes_price, no_price, close_time, last_updated) "
       "VALUES ('KXR-1', 'R', 'KXR', 'weather', 0.2, 0.8, '2030-01-01T00:00:00Z', datetime('now'));"
       "INSERT INTO engine_state (key, value) VALUES ('positions', "
       "'[{\"ticker\":\"KXR-1\",\"position\":10,\"market_exposure\":800,\"total_traded\":800}]')",
       TradingState::Reducing, "stop loss"},
      {"a Kelly fraction above 1 is never clamped: no trading",
       "INSERT INTO engine_state (key, value) VALUES ('kelly_fraction', '1.5')", TradingState::Halted,
       "Kelly fraction 1.5"},
      {"a negative size", "INSERT INTO engine_state (key, value) VALUES ('max_position_size', '-3')",
       TradingState::Halted, "Max position size -3"},
      {"a negative event limit", "INSERT INTO engine_state (key, value) VALUES ('max_event_exposure', '-1')",
       TradingState::Halted, "per event"},
  };
  for (const auto& c : cases) {
    // A new store for each case, so that no setting or loss of one row reaches the next.
    test::ScratchStore scratch("moonwake-risk");
    auto& conn = scratch.conn();
    if (*c.setup) sql(conn, c.setup);
    // Built with true because Risk(false) holds orders back on its own, which would hide the state
    // the row sets up.
    Risk risk(true);
    RiskVerdict v = risk.check(conn);
    EXPECT_EQ(word(v.state), word(c.state)) << c.name << ": " << v.reason;
    EXPECT_NE(v.reason.find(c.because), std::string::npos) << c.name << ": " << v.reason;
    // Reducing still lets positions be sold; only Halted stops that as well.
    EXPECT_EQ(v.may_sell(), c.state != TradingState::Halted) << c.name;
  }
}

// These causes are told to the Risk object and not read from the store, so one object is kept
// throughout and the store is left without any setup.
TEST(Risk, WhatTheLoopLearnsHaltsEveryOrder) {
  test::ScratchStore scratch("moonwake-risk");
  auto& conn = scratch.conn();
  EXPECT_NE(Risk(false).check(conn).reason.find("live_trading = true"), std::string::npos);
  Risk risk(true);
  risk.market_data_stale("Weather markets were last read at 2026-12-18T04:00:00Z");
  auto v = risk.check(conn);
  EXPECT_EQ(v.state, TradingState::Halted);
  EXPECT_NE(v.reason.find("stale"), std::string::npos);
  // Clears the stale mark first, so that the next reason can only come from the exchange.
  risk.market_data_stale(std::nullopt);
  risk.exchange_trading(false);
  EXPECT_NE(risk.check(conn).reason.find("not trading"), std::string::npos);
  risk.exchange_trading(true);
  // With both causes withdrawn the same object is Active again: neither halt sticks.
  EXPECT_EQ(risk.check(conn).state, TradingState::Active);
}

}  // namespace
}  // namespace moonwake::engine::trading
