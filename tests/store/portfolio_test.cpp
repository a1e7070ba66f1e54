// The portfolio summary against the aggregate it stands for, on a real SQLite file.
#include "store/portfolio.hpp"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "support/scratch_store.hpp"
#include "store/query.hpp"

namespace moonwake::store {
namespace {

// Holds a store with the full schema on one connection, and keeps the path so that a test can open
// a second connection to the same file.
class PortfolioSummary : public ::testing::Test {
 protected:
  std::filesystem::path file = test::scratch_store_path("moonwake-portfolio");
  std::unique_ptr<Connection> conn;

  void SetUp() override {
    conn = open();
    ASSERT_TRUE(engine::ensure_schema(*conn));
  }
  void TearDown() override {
    // The connection has to close before its files are removed.
    conn.reset();
    test::remove_store(file);
  }
  std::unique_ptr<Connection> open() {
    auto c = Connection::open(file.string());
    EXPECT_TRUE(c) << c.error().message;
    return std::move(*c);
  }
  // A failed ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
  // test goes on.
  void sql(const std::string& text, std::initializer_list<Bind> binds = {}) {
    auto r = execute(*conn, text, binds);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  // settled_at_expr is pasted into the statement as SQL and not bound, so SQLite evaluates
  // datetime('now', ...) itself, and a literal needs its own quotes. The binds follow the column
  // order: pnl, then status.
  void insert(std::string_view status, Bind pnl, const std::string& settled_at_expr) {
    sql("INSERT INTO trades (ticker, category, side, count, price, cost, pnl, status, settled_at) VALUES ('T', "
        "'weather', 'yes', 1, 0.5, 0.5, ?, ?, " +
            settled_at_expr + ")",
        {pnl, status});
  }
  // Leaves the store as one made before the summary existed.
  void drop_summary() {
    auto r = conn->exec(std::string(drop_portfolio_summary_sql));
    ASSERT_TRUE(r) << r.error().message;
  }
  // The window's numbers become part of the generated SQL, so another window means building the
  // summary again. One transaction covers it, so no other connection sees it half made.
  void rebuild_summary(SummaryWindow window) {
    auto r = conn->exec("BEGIN IMMEDIATE;" + portfolio_summary_sql(window) + "COMMIT;");
    ASSERT_TRUE(r) << r.error().message;
  }
  // Gives -1 when the query fails or has no row, after recording the failure.
  std::int64_t scalar(const std::string& text) {
    auto v = query_one<std::int64_t>(*conn, text, {}, [](const Row& r) { return r.int64(0); });
    EXPECT_TRUE(v && *v) << text;
    return v && *v ? **v : -1;
  }
  std::int64_t max_id() { return scalar("SELECT COALESCE(MAX(id), 0) FROM trades"); }
  // The highest id already counted in the summary; trades with larger ids are added up at each
  // read.
  std::int64_t horizon() { return scalar("SELECT horizon FROM moonwake_portfolio_totals"); }
  // Everything the summary holds, as text.
  std::string summary_rows() {
    std::string out;
    // Seventeen significant digits tell any two doubles apart, so even a tiny change in a sum
    // alters the text.
    auto rows = query<std::string>(
        *conn,
        "SELECT printf('%d %d %d %d %d %.17g', horizon, total, wins, losses, priced, pnl) FROM "
        "moonwake_portfolio_totals UNION ALL SELECT printf('%s %d %.17g', day_key, trades, pnl) FROM "
        "moonwake_portfolio_days",
        {}, [](const Row& r) { return r.text(0); });
    EXPECT_TRUE(rows);
    if (rows) {
      for (auto& row : *rows) out += row + "\n";
    }
    return out;
  }
  bool has_summary() {
    auto has = has_portfolio_summary(*conn);
    EXPECT_TRUE(has);
    return has && *has;
  }
};

// Counts must match exactly; the context names the run and step, without which a failure in the
// random test could not be traced.
void expect_same(const PortfolioStatistics& got, const PortfolioStatistics& want, const std::string& context) {
  EXPECT_EQ(got.total, want.total) << context;
  EXPECT_EQ(got.wins, want.wins) << context;
  EXPECT_EQ(got.losses, want.losses) << context;
  // Sums of doubles in another order: equal up to rounding.
  EXPECT_NEAR(got.total_pnl, want.total_pnl, 1e-9) << context;
  EXPECT_NEAR(got.daily_pnl, want.daily_pnl, 1e-9) << context;
}

// Settlement times around today's midnight UTC, in the forms a store may hold. The bare date
// of today is not after the start of today; the RFC 3339 form of midnight is.
const char* const settled_at_forms[] = {
    "NULL",
    "datetime('now', 'start of day')",
    "datetime('now', 'start of day', '-1 second')",
    "datetime('now', 'start of day', '+1 day', '-1 second')",
    "datetime('now', 'start of day', '+1 day')",
    "date('now')",
    "date('now', '-1 day')",
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', 'start of day')",
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', 'start of day', '-1 second')",
    "datetime('now', '-40 days')",
    "'x'",
};
const char* const statuses[] = {"submitted", "executed", "settled", "cancelled", "failed"};

// After each random write, the answer from the summary is compared with one worked out afresh from
// the trades, so an error shows at the very write that caused it.
TEST_F(PortfolioSummary, FollowsTheAggregateThroughRandomWrites) {
  ASSERT_TRUE(has_summary());
  // The store's own window leaves every trade of this test above the horizon; a window of a few
  // ids moves the horizon every few inserts, so that writes meet trades on both sides of it.
  for (SummaryWindow window : {SummaryWindow{}, SummaryWindow{8, 4}, SummaryWindow{3, 1}}) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
      const std::string run = "window " + std::to_string(window.fold_at) + "/" + std::to_string(window.keep) +
                              ", seed " + std::to_string(seed);
      // The trades go before the summary is rebuilt, so each run starts empty and with the horizon
      // of its own window.
      sql("DELETE FROM trades");
      rebuild_summary(window);
      // The seed fixes the numbers drawn, but not the writes on every toolchain: the standard
      // leaves the distribution's method and the evaluation order of arguments, such as those of
      // insert below, to the compiler and library.
      std::mt19937 rng(seed);
      auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
      // A quarter of the results are null and about an eighth are zero, the values on the edge of
      // the win and loss counts. The rest are whole cents from -20.00 to 20.00.
      auto pnl = [&]() -> Bind {
        if (pick(4) == 0) return nullptr;
        if (pick(6) == 0) return 0.0;
        return std::uniform_int_distribution<int>(-2000, 2000)(rng) / 100.0;
      };
      auto settled_at = [&] { return std::string(settled_at_forms[pick(std::size(settled_at_forms))]); };
      auto status = [&] { return std::string_view(statuses[pick(std::size(statuses))]); };
      // Ids a little past the highest, so that writes also miss.
      auto some_id = [&]() -> std::int64_t { return 1 + pick(static_cast<int>(max_id()) + 3); };

      for (int step = 0; step < 400; ++step) {
        std::string what;
        // Inserts take three of the eleven numbers, so the table keeps growing in spite of the
        // deletes, and the horizon has reason to move.
        switch (pick(11)) {
          case 0:
          case 1:
          case 2:
            what = "insert";
            insert(status(), pnl(), settled_at());
            break;
          case 3:
            what = "status";
            sql("UPDATE trades SET status = ? WHERE id = ?", {status(), some_id()});
            break;
          case 4:
            what = "pnl";
            sql("UPDATE trades SET pnl = ? WHERE id = ?", {pnl(), some_id()});
            break;
          case 5:
            what = "settle";
            // Status, result and time change in one statement, so the summary must take out the
            // old values and add the new ones together.
            sql("UPDATE trades SET status = 'settled', pnl = ?, settled_at = " + settled_at() + " WHERE id = ?",
                {pnl(), some_id()});
            break;
          case 6:
            what = "delete";
            sql("DELETE FROM trades WHERE id = ?", {some_id()});
            break;
          case 7:
            what = "replace";
            // An existing row with this id is removed on the way. SQLite runs delete triggers for
            // such a removal only with recursive_triggers on, so this checks that the old row
            // leaves the sums all the same.
            sql("INSERT OR REPLACE INTO trades (id, ticker, category, side, count, price, cost, pnl, status, "
                "settled_at) VALUES (?, 'T', 'mlb', 'no', 2, 0.4, 0.8, ?, ?, " +
                    settled_at() + ")",
                {some_id(), pnl(), status()});
            break;
          case 8:
            // A new id, anywhere from below the horizon to well past the highest.
            what = "move";
            // OR IGNORE skips a move onto an id that is taken, which would otherwise be a
            // constraint error and fail the test. A move may carry a trade across the horizon in
            // either direction.
            sql("UPDATE OR IGNORE trades SET id = ? WHERE id = ?",
                {std::int64_t{pick(static_cast<int>(max_id()) + 20)}, some_id()});
            break;
          case 9:
            what = "delete the newest";
            // Takes up to five trades off the top; a pick of 0 deletes none. In a small window
            // this can reach below the horizon.
            sql("DELETE FROM trades WHERE id > ?", {max_id() - pick(6)});
            break;
          default:
            what = "other columns";
            // Neither column enters the statistics, so this write must change no figure.
            sql("UPDATE trades SET count = count + 1, ticker = 'U' WHERE id = ?", {some_id()});
            break;
        }
        expect_same(portfolio_statistics(*conn), aggregate_portfolio_statistics(*conn),
                    run + ", step " + std::to_string(step) + " (" + what + ")");
        // Once the two answers differ, later steps would most likely repeat the same mismatch, so
        // the run stops at the first.
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(PortfolioSummary, RecentTradesAreWrittenWithoutTouchingTheSummary) {
  // 50 trades: ids 11, 22, 33 and 44 each found more than 20 ids above the horizon and moved it
  // to leave the newest 10, so the oldest 34 are summarised.
  rebuild_summary({20, 10});
  for (int i = 0; i < 50; ++i) insert("executed", nullptr, "NULL");
  // Id 44 set it to 44 - 10. The next move waits for id 55, the first more than 20 above 34.
  ASSERT_EQ(horizon(), 34);
  const std::string before = summary_rows();

  // Id 51 is only 17 above the horizon, and ids 45 and 44 also lie above it, so none of these
  // writes may change the stored rows.
  insert("executed", nullptr, "NULL");
  sql("UPDATE trades SET status = 'settled', pnl = 2.5, settled_at = datetime('now') WHERE id = 45");
  sql("DELETE FROM trades WHERE id = 44");
  EXPECT_EQ(summary_rows(), before) << "writes above the horizon";

  // Trade 3 is already counted in the summary, so its settlement has to correct the stored totals.
  sql("UPDATE trades SET status = 'settled', pnl = -1, settled_at = datetime('now') WHERE id = 3");
  EXPECT_NE(summary_rows(), before) << "a settlement below the horizon";
  // 51 trades less the deleted one. Trade 45 won 2.5 and trade 3 lost 1, which gives 1.5 for today
  // and overall.
  expect_same(portfolio_statistics(*conn), {50, 1, 1, 1.5, 1.5}, "both sides");

  // Ids 52 to 66: 55 and 66 move the horizon.
  for (int i = 0; i < 15; ++i) insert("executed", nullptr, "NULL");
  // Id 55 moves it to 45, then id 66 to 56.
  EXPECT_EQ(horizon(), 56);
  expect_same(portfolio_statistics(*conn), aggregate_portfolio_statistics(*conn), "after the fold");

  // The newest trades deleted, down to id 30: their ids will be given again, above the horizon.
  sql("DELETE FROM trades WHERE id > 30");
  // It has to come down with the highest id left. At 56, a new trade with id 31 would pass for one
  // already summarised and be missing from the answer.
  EXPECT_EQ(horizon(), 30);
  const std::string after_delete = summary_rows();
  insert("executed", nullptr, "NULL");
  sql("UPDATE trades SET status = 'settled', pnl = 4, settled_at = datetime('now') WHERE id = 31");
  EXPECT_EQ(summary_rows(), after_delete) << "writes to ids given again";
  expect_same(portfolio_statistics(*conn), aggregate_portfolio_statistics(*conn), "after the deletes");
}

TEST_F(PortfolioSummary, ManyInsertsLeaveOnlyTheWindowToEachRead) {
  // One transaction spares a commit for each of the 5,000 inserts.
  sql("BEGIN");
  for (int i = 0; i < 5000; ++i) insert(i % 2 ? "settled" : "executed", (i % 7) - 3.0, "datetime('now')");
  sql("COMMIT");
  auto above = query_one<std::int64_t>(*conn, "SELECT COUNT(*) FROM trades WHERE id > (SELECT horizon FROM "
                                              "moonwake_portfolio_totals)", {}, [](const Row& r) { return r.int64(0); });
  ASSERT_TRUE(above && *above);
  // The ids have no gaps here, so the number of rows above the horizon equals the distance in ids.
  // Its upper bound is what keeps the cost of a read from growing with the table.
  EXPECT_LE(**above, SummaryWindow{}.fold_at);
  EXPECT_GE(**above, SummaryWindow{}.keep);
  expect_same(portfolio_statistics(*conn), aggregate_portfolio_statistics(*conn), "5,000 inserts");
}

// Both ways of answering are held to figures worked out by hand, so agreement between them cannot
// hide a mistake they share.
TEST_F(PortfolioSummary, AnswersTheOverviewCases) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, Bind, const char*>> trades;  // status, pnl, settled_at
    PortfolioStatistics want;
  };
  // The wanted figures are total, wins, losses, total result and today's result. Submitted trades
  // count nowhere, even with a result. A trade without a settlement time counts in the total
  // result but not in today's, and one without a result counts as a trade but as neither win nor
  // loss.
  const Case cases[] = {
      {"empty store", {}, {0, 0, 0, 0, 0}},
      {"only submitted trades", {{"submitted", 5.0, "NULL"}, {"submitted", -1.0, "NULL"}}, {0, 0, 0, 0, 0}},
      {"results 5, -2 and none",
       {{"executed", 5.0, "NULL"}, {"executed", -2.0, "NULL"}, {"executed", nullptr, "NULL"}},
       {3, 1, 1, 3, 0}},
      {"settled today and yesterday",
       {{"settled", 4.0, "datetime('now', 'start of day', '+1 second')"},
        {"settled", 6.0, "datetime('now', 'start of day', '-1 second')"}},
       {2, 2, 0, 10, 4}},
      {"both settled yesterday",
       {{"settled", 4.0, "datetime('now', '-1 day', 'start of day', '+1 second')"},
        {"settled", 6.0, "datetime('now', 'start of day', '-1 second')"}},
       {2, 2, 0, 10, 0}},
      {"no result yet, settled today", {{"settled", nullptr, "datetime('now')"}}, {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM trades");
    for (const auto& [status, pnl, settled_at] : c.trades) insert(status, pnl, settled_at);
    expect_same(portfolio_statistics(*conn), c.want, c.name);
    expect_same(aggregate_portfolio_statistics(*conn), c.want, c.name);
  }
}

TEST_F(PortfolioSummary, ExistingStoreIsUpgradedOnceAndAnswersTheSame) {
  drop_summary();
  insert("executed", 5.0, "NULL");
  insert("settled", -2.5, "datetime('now')");
  insert("settled", 1.0, "datetime('now', '-3 days')");
  insert("submitted", 9.0, "NULL");
  ASSERT_FALSE(has_summary());
  // With no summary, this is worked out from the trades: 5 - 2.5 + 1 = 3.5, of which only the -2.5
  // was settled today. The submitted 9 is left out.
  PortfolioStatistics before = portfolio_statistics(*conn);
  expect_same(before, {3, 2, 1, 3.5, -2.5}, "aggregated before the upgrade");

  auto created = engine::ensure_schema(*conn);
  ASSERT_TRUE(created);
  // Adding the summary to a store that has its trades already does not count as creating the
  // store.
  EXPECT_FALSE(*created);
  ASSERT_TRUE(has_summary());
  expect_same(portfolio_statistics(*conn), before, "filled from the trades");

  // A second start finds the summary and leaves it alone (a refill would undo this mark).
  sql("UPDATE moonwake_portfolio_totals SET total = total + 1000");
  ASSERT_TRUE(engine::ensure_schema(*conn));
  // 3 + 1000: the mark also proves that the answer comes from the summary and not from the trades.
  EXPECT_EQ(portfolio_statistics(*conn).total, 1003);
  EXPECT_EQ(build_portfolio(*conn).total_trades, 1003);
  // Taken back so that the comparison below starts from true totals.
  sql("UPDATE moonwake_portfolio_totals SET total = total - 1000");

  insert("settled", 2.0, "datetime('now')");
  expect_same(portfolio_statistics(*conn), aggregate_portfolio_statistics(*conn), "kept after the upgrade");
}

TEST_F(PortfolioSummary, PartlyMissingOrEarlierSummaryIsRebuilt) {
  // Each entry leaves the summary looking usable in part: a trigger missing, or tables and
  // triggers of another layout.
  const char* const damages[] = {
      "DROP TRIGGER moonwake_trades_update",
      "DROP TRIGGER moonwake_portfolio_fold",
      // The earlier layout had no horizon, and a trigger per total and kind of write: left in
      // place, one would count every insert a second time.
      "ALTER TABLE moonwake_portfolio_totals RENAME COLUMN horizon TO upto; CREATE TRIGGER "
      "moonwake_trades_insert_totals AFTER INSERT ON trades BEGIN UPDATE moonwake_portfolio_totals SET total = "
      "total + 1; END;",
  };
  for (const char* damage : damages) {
    sql("DELETE FROM trades");
    ASSERT_TRUE(engine::ensure_schema(*conn));
    insert("executed", 5.0, "NULL");
    ASSERT_TRUE(conn->exec(damage)) << damage;
    // The rebuild depends on this answer: a summary with a part missing must not pass for a whole
    // one.
    ASSERT_FALSE(has_summary()) << damage;
    ASSERT_TRUE(engine::ensure_schema(*conn));
    ASSERT_TRUE(has_summary()) << damage;
    // Only one trade exists, so the statement needs no WHERE. With the insert after it the total
    // is 2; a leftover counting trigger would make it 3.
    sql("UPDATE trades SET status = 'settled', pnl = -1, settled_at = datetime('now')");
    insert("executed", nullptr, "NULL");
    expect_same(portfolio_statistics(*conn), {2, 0, 1, -1, -1}, damage);
  }
}

TEST_F(PortfolioSummary, ReadOnlyStoreWithoutSummaryFallsBackToTheAggregate) {
  drop_summary();
  insert("executed", 5.0, "NULL");
  insert("settled", -2.0, "datetime('now')");
  auto reader = open();
  // SQLite now refuses writes on this connection, so the schema check has to succeed without
  // adding the summary, and reads must do without it.
  ASSERT_TRUE(reader->exec("PRAGMA query_only = ON"));
  auto created = engine::ensure_schema(*reader);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_FALSE(*created);
  ASSERT_FALSE(has_summary());
  expect_same(portfolio_statistics(*reader), {2, 1, 1, 3, -2}, "aggregated");
  Portfolio p = build_portfolio(*reader);
  EXPECT_EQ(p.total_trades, 2);
  // One win and one loss.
  EXPECT_DOUBLE_EQ(p.win_rate, 0.5);
}

TEST_F(PortfolioSummary, TradesTableOfAnotherShapeKeepsAcceptingWrites) {
  drop_summary();
  sql("DROP TABLE trades");
  sql("CREATE TABLE trades (id INTEGER PRIMARY KEY, note TEXT)");
  // Triggers that name pnl or status would make each write to this table fail, so the summary must
  // not be added to it.
  ASSERT_TRUE(engine::ensure_schema(*conn));
  EXPECT_FALSE(has_summary());
  // These writes are the real check: sql records a failure if one of them is refused.
  sql("INSERT INTO trades (note) VALUES ('kept')");
  sql("UPDATE trades SET note = 'changed'");
  sql("DELETE FROM trades");
  expect_same(portfolio_statistics(*conn), {}, "unreadable statistics are zeros");
}

}  // namespace
}  // namespace moonwake::store

namespace moonwake::store {
namespace {

// Results are cents, and so are their sums: 25 losses of 10¢ are $-2.50 on every reply, not the
// $-2.500000000000001 binary addition makes of them.
TEST(ResultSums, ComeOutToTheCent) {
  test::ScratchStore scratch("moonwake-sums");
  auto& conn = scratch.conn();
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(execute(conn,
                        "INSERT INTO trades (ticker, category, side, count, price, cost, pnl, status, settled_at) "
                        "VALUES ('T', 'weather', 'yes', 1, 0.1, 0.1, -0.1, 'settled', datetime('now'))",
                        {}));
    // The same loss is recorded a second time, as a daily result; daily_stats must still report 25
    // losses and not 50.
    ASSERT_TRUE(add_daily_result(conn, MarketCategory::Weather, -0.1));
  }
  Portfolio p = build_portfolio(conn);
  // Exact comparison is intended: -2.5 has an exact binary form, and a tolerance would let the
  // drifted sum through.
  EXPECT_EQ(p.total_pnl, -2.5);
  EXPECT_EQ(p.daily_pnl, -2.5);
  auto days = daily_stats(conn, 1);
  ASSERT_TRUE(days && days->size() == 1u);
  EXPECT_EQ(days->front().pnl, -2.5);
  EXPECT_EQ(days->front().losses, 25);
}

}  // namespace
}  // namespace moonwake::store
