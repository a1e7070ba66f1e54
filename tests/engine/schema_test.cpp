/*
 * Checks what opening a store and running ensure_schema do to a SQLite file. A new store gets its
 * tables, while one that already has a trades table is kept, gaining only the approvals table if
 * that is absent. The result is read in two steps: whether the call worked, then whether it made a
 * new store. The tests mostly probe with plain SQL and take the success or refusal of a statement
 * as the answer, so a refused insert can be the proof that a key is unique or that a row was kept.
 */
#include "engine/schema.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace moonwake::engine {
namespace {

// The file's name joins the process id and the running test's name, so neither parallel runs nor
// tests of one run meet in the same database.
class Store : public ::testing::Test {
 protected:
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("moonwake-schema-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
  void TearDown() override {
    // WAL mode can leave two files beside the database, and all three must go. Removing one that
    // does not exist is no error. The connection is a local of the test body, so it is closed by
    // now.
    for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  }
  // Hands the connection over to the test. The check is an EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  std::unique_ptr<store::Connection> open() {
    auto c = store::Connection::open(file.string());
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  // Keeps only whether the statement ran and drops the error text, as some tests want a refusal.
  static bool ok(store::Connection& c, const std::string& sql) { return bool(c.exec(sql)); }
};

TEST_F(Store, NewStoreGetsEveryTableWithItsNamedColumns) {
  auto conn = open();
  auto created = ensure_schema(*conn);
  ASSERT_TRUE(created);
  EXPECT_TRUE(*created);
  // Each table accepts a row that names only the columns the service reads.
  const char* inserts[] = {
      "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
      "confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES "
      "('a', 'T', NULL, 'weather', 'yes', 0.6, 0.5, 0.1, 0.8, NULL, 3, 0.5, 'pending', datetime('now'))",
      "INSERT INTO trades (id, signal_id, ticker, category, side, count, price, cost, pnl, status, kalshi_order_id, "
      "created_at, settled_at) VALUES (1, NULL, 'T', 'nhl', 'no', 2, 0.4, 0.8, NULL, 'executed', NULL, "
      "datetime('now'), NULL)",
      "INSERT INTO markets (ticker, title, series_ticker, category, yes_price, no_price, volume, open_interest, "
      "close_time, result, last_updated) VALUES ('T', 't', 'S', 'mlb', NULL, NULL, NULL, NULL, datetime('now'), "
      "NULL, datetime('now'))",
      "INSERT INTO daily_stats (date, wins, losses, pnl, trades) VALUES (date('now'), 1, 0, NULL, 1)",
      "INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES ('u', 'a@b', 'A', 'h', 'now')",
      "INSERT INTO weather_forecasts (city_key, city_name, target_date, high_temp, low_temp, fetched_at) VALUES "
      "('nyc', 'New York', date('now'), 50, NULL, datetime('now'))",
      "INSERT INTO weather_ensembles (city_key, target_date, ensemble_mean, ensemble_std, source_count) VALUES "
      "('nyc', date('now'), 50, 2, 3)",
      "INSERT INTO political_posts (content, author_name, author_handle, sentiment_score, impact_score, created_at, "
      "processed) VALUES ('c', NULL, NULL, NULL, NULL, datetime('now'), 1)",
      "INSERT INTO mlb_games (game_pk, game_date, status, away_team_id, home_team_id, away_score, home_score, "
      "venue_name, away_starter_id, home_starter_id) VALUES (1, date('now'), 'Scheduled', 1, 2, NULL, NULL, NULL, "
      "NULL, NULL)",
      "INSERT INTO mlb_teams (team_id, abbreviation) VALUES (1, NULL)",
      "INSERT INTO mlb_bullpen_appearances (player_id, pitcher_name, team_id, game_date, pitches_thrown, "
      "strikeouts, innings_pitched) VALUES (1, 'P', 1, date('now'), 20, 2, 1.0)",
      "INSERT INTO noaa_climatology (city_key, month_day, avg_high_f, std_high_f, min_high_f, max_high_f, "
      "sample_count, p10_high_f, p90_high_f, avg_low_f) VALUES ('nyc', '01-01', 40, 5, NULL, NULL, 30, NULL, NULL, "
      "NULL)",
      "INSERT INTO noaa_daily_obs (city_key, obs_date) VALUES ('nyc', '2020-01-01')",
      "INSERT INTO noaa_ingestion_log (station_id, city_key, first_date, last_date, total_records, status, "
      "error_message) VALUES ('S', 'nyc', NULL, NULL, 0, 'pending', NULL)",
      "INSERT INTO engine_state (key, value, updated_at) VALUES ('balance', '10', datetime('now'))",
      "INSERT INTO moonwake_approvals (signal_id, contracts, approved_at) VALUES ('a', 1, datetime('now'))",
  };
  // A column left out of an insert must be nullable or have a default: daily_stats is given no
  // category, for example. A written NULL shows that the column allows it. The loop goes on after
  // a failure, so one run names every statement that is refused.
  for (const char* sql : inserts) EXPECT_TRUE(ok(*conn, sql)) << sql;
}

TEST_F(Store, UpsertsRelyOnUniqueKeys) {
  auto conn = open();
  ASSERT_TRUE(ensure_schema(*conn));
  ASSERT_TRUE(ok(*conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES ('paused', 'true', "
                        "datetime('now'))"));
  // Without a unique key, OR REPLACE would quietly add a second 'paused' row, which the count
  // below would show.
  ASSERT_TRUE(ok(*conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES ('paused', 'false', "
                        "datetime('now'))"));
  // SQLite refuses ON CONFLICT(key) outright unless key has a unique constraint or index.
  ASSERT_TRUE(ok(*conn, "INSERT INTO engine_state (key, value, updated_at) VALUES ('kalshi_api_key_id', 'k', "
                        "datetime('now')) ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  auto count = conn->prepare("SELECT COUNT(*) FROM engine_state");
  ASSERT_TRUE(count);
  ASSERT_EQ(sqlite3_step(*count), SQLITE_ROW);
  // Two writes of 'paused' make one row and the API key id makes the other.
  EXPECT_EQ(sqlite3_column_int(*count, 0), 2);
  // Ends the read, so the finished query holds nothing open while the inserts below run.
  sqlite3_reset(*count);

  const char* user = "INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES (?, 'a@b', 'A', "
                     "'h', 'now')";
  EXPECT_TRUE(ok(*conn, std::string(user).replace(std::string(user).find('?'), 1, "'1'")));
  // The id differs from the first user's, so the refusal comes from a value both rows share, such
  // as the email.
  EXPECT_FALSE(ok(*conn, std::string(user).replace(std::string(user).find('?'), 1, "'2'")));
}

TEST_F(Store, ExistingStoreIsLeftAsItIs) {
  auto conn = open();
  // A trades table in a foreign shape is enough for the store to count as an existing one.
  ASSERT_TRUE(ok(*conn, "CREATE TABLE trades (id INTEGER, note TEXT)"));
  auto created = ensure_schema(*conn);
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  // Works only if the table still has its note column, so it was not replaced.
  EXPECT_TRUE(ok(*conn, "INSERT INTO trades (id, note) VALUES (1, 'kept')"));
  // Fails because engine_state was never made: the other tables are not filled in either.
  EXPECT_FALSE(ok(*conn, "SELECT 1 FROM engine_state"));
}

TEST_F(Store, AStoreMadeBeforeApprovalCountsGainsTheirTable) {
  auto conn = open();
  ASSERT_TRUE(ensure_schema(*conn));
  // Brings about the older store: trades and the rest remain, and only this table is gone.
  ASSERT_TRUE(ok(*conn, "DROP TABLE moonwake_approvals"));
  auto created = ensure_schema(*conn);
  ASSERT_TRUE(created);
  // False even though a table was added, since it tells of a new store and not of a change.
  EXPECT_FALSE(*created);
  EXPECT_TRUE(ok(*conn, "INSERT INTO moonwake_approvals (signal_id, contracts, approved_at) VALUES ('a', 1, 'now')"));
  // Opening it again keeps what it holds.
  ASSERT_TRUE(ensure_schema(*conn));
  // Refused because the row for signal 'a' is still there and its signal_id is unique. Had the
  // table been made anew, this insert would succeed.
  EXPECT_FALSE(ok(*conn, "INSERT INTO moonwake_approvals (signal_id, contracts, approved_at) VALUES ('a', 2, 'now')"));
}

TEST_F(Store, OpensInWalMode) {
  auto conn = open();
  auto mode = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  ASSERT_EQ(sqlite3_step(*mode), SQLITE_ROW);
  // Compared before the reset, because SQLite's text pointer is no longer valid after it.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(*mode, 0)), "wal");
  sqlite3_reset(*mode);
}

}  // namespace
}  // namespace moonwake::engine
