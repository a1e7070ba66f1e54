// The store's reading rules against a real SQLite file.
#include "store/rows.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::store {
namespace {

// Gives each test its own SQLite file with the engine's schema in place. The signals, trades and
// markets helpers read in two steps: a Row becomes a plain row struct through its read function,
// and the matching into_ function turns that into the domain type. Expectations therefore cover
// the stored value, the typed read and the conversion together.
class StoreRows : public ::testing::Test {
 protected:
  // Chosen once per fixture object, so SetUp and TearDown work on the same file.
  std::filesystem::path file = test::scratch_store_path("moonwake-rows");
  std::shared_ptr<Pool> pool;

  // A fatal assertion here makes GoogleTest skip the test body but still run TearDown. The result
  // of open has to be checked before it is dereferenced.
  void SetUp() override {
    auto p = Pool::open(file.string(), 2);
    ASSERT_TRUE(p) << p.error().message;
    pool = *p;
    auto conn = pool->acquire();
    ASSERT_TRUE(engine::ensure_schema(*conn));
  }
  // The fixture lets go of its pool first, so that it no longer keeps connections to the file when
  // the file is removed.
  void TearDown() override {
    pool.reset();
    test::remove_store(file);
  }
  // A failed ASSERT leaves only this helper and not the calling test, so the statement text goes
  // into the message to show which setup step broke. The acquired handle lives only for this call.
  void sql(const std::string& text) {
    auto conn = pool->acquire();
    auto r = conn->exec(text);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  // Sorting by ticker gives the rows fixed positions, which lets tests address them by index.
  Expected<std::vector<TradeSignal>, Error> signals() {
    return query<TradeSignal>(*pool, "SELECT " + std::string(signal_columns) + " FROM trade_signals ORDER BY ticker",
                              {}, [](const Row& r) { return into_signal(SignalRow::read(r)); });
  }
  Expected<std::vector<Trade>, Error> trades() {
    return query<Trade>(*pool, "SELECT " + std::string(trade_columns) + " FROM trades ORDER BY id", {},
                        [](const Row& r) { return into_trade(TradeRow::read(r)); });
  }
  Expected<std::vector<Market>, Error> markets() {
    return query<Market>(*pool, "SELECT " + std::string(market_columns) + " FROM markets ORDER BY ticker", {},
                         [](const Row& r) { return into_market(MarketRow::read(r)); });
  }
};

TEST_F(StoreRows, SignalsWithNullsAndForeignIds) {
  // Row A has NULL texts, an uppercase UUID, capitalised category and side, and whole numbers in
  // fractional columns. Row B has an id that is no UUID, an unknown status and a time with an
  // offset.
  sql("INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
      "confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES "
      "('67E55044-10B1-426F-9247-BB680E5FE0C8', 'A', NULL, 'Weather', 'YES', 1, 0.5, 0.5, 1, NULL, 4, 0.5, "
      "'approved', '2026-12-15 03:04:05'),"
      "('sig-7', 'B', 'Title', 'mlb', 'yes', 0.6, 0.5, 0.1, 0.9, 'why', 2, 0.5, 'odd', "
      "'2026-12-15T04:04:05+01:00')");
  auto first = signals();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->size(), 2u);
  const auto& a = (*first)[0];
  // The UUID is parsed and printed again, which turns the uppercase digits into lowercase.
  EXPECT_EQ(a.id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(a.market_title, "");
  EXPECT_EQ(a.reasoning, "");
  EXPECT_EQ(a.category, MarketCategory::Other);
  // Words match only in their exact lowercase form. 'YES' is not "yes" and so becomes No, just as
  // 'Weather' above becomes Other.
  EXPECT_EQ(a.side, Side::No);
  EXPECT_EQ(a.predicted_prob, 1.0);  // INTEGER read as a double
  EXPECT_EQ(a.status, SignalStatus::Approved);
  EXPECT_EQ(format_rfc3339(a.created_at.value), "2026-12-15T03:04:05Z");

  const auto& b = (*first)[1];
  // The unknown word 'odd' falls back to Pending and does not fail the read.
  EXPECT_EQ(b.status, SignalStatus::Pending);
  EXPECT_EQ(b.side, Side::Yes);
  // 04:04:05 at +01:00 is 03:04:05 UTC, the same instant as row A's time without an offset.
  EXPECT_EQ(format_rfc3339(b.created_at.value), "2026-12-15T03:04:05Z");
  // Not a UUID: a fresh one on every read.
  auto second = signals();
  ASSERT_TRUE(second);
  EXPECT_NE((*second)[1].id, b.id);
  // An id that does parse stays the same from one read to the next.
  EXPECT_EQ((*second)[0].id, a.id);
}

TEST_F(StoreRows, TradesStatusesAndSettlement) {
  sql("INSERT INTO trades (id, signal_id, ticker, category, side, count, price, cost, pnl, status, "
      "kalshi_order_id, created_at, settled_at) VALUES "
      "(1, 'not-a-uuid', 'T', 'nhl', 'no', 2, 0.4, 0.8, NULL, 'pending', NULL, '2026-12-15 01:00:00', NULL),"
      "(2, '67e55044-10b1-426f-9247-bb680e5fe0c8', 'T', 'nba', 'yes', 1, 0.5, 0.5, 0.5, 'settled', 'o', "
      "'2026-12-15 01:00:00', 'garbage')");
  // Taken before the read, because the fallback for an unreadable time is the clock at reading. It
  // is the lower bound for the last check.
  auto before = now();
  auto rows = trades();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // 'pending' is a signal status but not a trade status, so it falls back to Submitted.
  EXPECT_EQ((*rows)[0].status, TradeStatus::Submitted);
  // An unreadable reference to a signal becomes empty. This differs from a signal's own id, which
  // is replaced by a new UUID.
  EXPECT_FALSE((*rows)[0].signal_id);
  // NULL stays empty here, while the text 'garbage' in the second row still yields a time.
  EXPECT_FALSE((*rows)[0].settled_at);
  EXPECT_FALSE((*rows)[0].pnl);
  EXPECT_EQ((*rows)[1].status, TradeStatus::Settled);
  ASSERT_TRUE((*rows)[1].signal_id);
  ASSERT_TRUE((*rows)[1].settled_at);
  EXPECT_GE((*rows)[1].settled_at->value, before);  // unreadable time: the current time
}

TEST_F(StoreRows, MarketsDefaultsAndResults) {
  sql("INSERT INTO markets (ticker, title, series_ticker, category, yes_price, no_price, volume, open_interest, "
      "close_time, result, last_updated) VALUES "
      "('A', 'a', 'S', 'political', NULL, NULL, NULL, NULL, '2026-12-16 00:00:00', NULL, '2026-12-15 00:00:00'),"
      "('B', 'b', 'S', 'mlb', 0.3, 0.7, 10, 5, '2026-12-16 00:00:00', 'yes', '2026-12-15 00:00:00'),"
      "('C', 'c', 'S', 'mlb', 0.3, 0.7, 10, 5, '2026-12-16 00:00:00', 'void', '2026-12-15 00:00:00')");
  auto rows = markets();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  // Comparing the whole text pins field names, order and number format at once. NULL prices become
  // 0.0 and NULL counts become 0, but a NULL result stays null.
  EXPECT_EQ(json::to_text((*rows)[0]),
            R"({"ticker":"A","title":"a","series_ticker":"S","category":"political","yes_price":0.0,)"
            R"("no_price":0.0,"volume":0,"open_interest":0,"close_time":"2026-12-16T00:00:00Z","result":null,)"
            R"("last_updated":"2026-12-15T00:00:00Z"})");
  EXPECT_EQ((*rows)[1].result, MarketResult::Yes);
  // A result that is present but not recognised is Unknown, which keeps it apart from a market
  // that has no result yet.
  EXPECT_EQ((*rows)[2].result, MarketResult::Unknown);
}

// A row that cannot be read must turn the whole query into an error, not be dropped from an
// otherwise good list.
TEST_F(StoreRows, OneBadRowFailsTheWholeStatement) {
  // The schema forbids these, so they are written into a table of the same shape without constraints.
  sql("CREATE TABLE loose (id, ticker, market_title, category, side, predicted_prob, market_price, edge, confidence, "
      "reasoning, suggested_contracts, suggested_price, status, created_at)");
  struct Case {
    const char* name;
    const char* row;
  };
  // Columns without a declared type keep each value as inserted, so 'x' stays text and 5 stays an
  // integer. The contracts cases fail for different reasons: 1.5 is not an integer, and 3000000000
  // is above the 32-bit maximum of 2147483647.
  const Case cases[] = {
      {"NULL ticker", "('a', NULL, 't', 'mlb', 'yes', 0.5, 0.5, 0, 1, 'r', 1, 0.5, 'pending', '2026-01-01 00:00:00')"},
      {"text price", "('a', 'T', 't', 'mlb', 'yes', 'x', 0.5, 0, 1, 'r', 1, 0.5, 'pending', '2026-01-01 00:00:00')"},
      {"real contracts", "('a', 'T', 't', 'mlb', 'yes', 0.5, 0.5, 0, 1, 'r', 1.5, 0.5, 'pending', '2026-01-01')"},
      {"big contracts", "('a', 'T', 't', 'mlb', 'yes', 0.5, 0.5, 0, 1, 'r', 3000000000, 0.5, 'pending', 'x')"},
      {"integer title", "('a', 'T', 5, 'mlb', 'yes', 0.5, 0.5, 0, 1, 'r', 1, 0.5, 'pending', '2026-01-01 00:00:00')"},
  };
  // NULL is allowed in the title and the reasoning, so this row has to read without error.
  const std::string good = "('b', 'T', NULL, 'mlb', 'yes', 0.5, 0.5, 0, 1, NULL, 1, 0.5, 'pending', '2026-01-01')";
  for (const auto& c : cases) {
    sql("DELETE FROM loose");
    sql("INSERT INTO loose VALUES " + good + ", " + c.row);
    // Descending id puts the good row 'b' ahead of the bad row 'a', so the failure comes after one
    // row has already been read.
    auto rows = query<SignalRow>(*pool, "SELECT " + std::string(signal_columns) + " FROM loose ORDER BY id DESC", {},
                                 [](const Row& r) { return SignalRow::read(r); });
    EXPECT_FALSE(rows) << c.name;
  }
  // The control: the good row alone reads from the same table, so the failures above come from the
  // bad rows and not from the table's shape.
  sql("DELETE FROM loose");
  sql("INSERT INTO loose VALUES " + good);
  EXPECT_TRUE((query<SignalRow>(*pool, "SELECT " + std::string(signal_columns) + " FROM loose", {},
                                [](const Row& r) { return SignalRow::read(r); })));
}

TEST_F(StoreRows, ComputedZeroReadsAsDouble) {
  // Both pnl values of 2026-12-14 are NULL, so SUM gives NULL and COALESCE supplies the integer 0.
  // The reader must accept that integer where it expects a double.
  sql("INSERT INTO daily_stats (date, wins, losses, pnl, trades) VALUES ('2026-12-14', 1, 0, NULL, 1), "
      "('2026-12-14', 0, 2, NULL, 2), ('2026-12-13', 1, 1, 2.5, 2), ('2026-12-13', 0, 0, -1, 0)");
  auto rows = query<DailyStats>(*pool,
                                "SELECT date, COALESCE(SUM(wins),0), COALESCE(SUM(losses),0), COALESCE(SUM(pnl),0), "
                                "COALESCE(SUM(trades),0) FROM daily_stats GROUP BY date ORDER BY date DESC",
                                {}, [](const Row& r) { return into_daily_stats(DailyStatsRow::read(r)); });
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // The two rows of the day add up to 1 + 0 wins, 0 + 2 losses and 1 + 2 trades. The integer zero
  // is printed as 0.0.
  EXPECT_EQ(json::to_text((*rows)[0]), R"({"date":"2026-12-14","wins":1,"losses":2,"pnl":0.0,"trades":3,"categories":[]})");
  // 2.5 and -1 add up to 1.5.
  EXPECT_EQ((*rows)[1].pnl, 1.5);
}

TEST_F(StoreRows, BoundValuesAndAffectedRows) {
  sql("INSERT INTO engine_state (key, value) VALUES ('a', '1')");
  // Pasted into the statement, this text would close the string and drop the table. Bound as a
  // parameter, it is merely an unusual key.
  const std::string hostile = "x'); DROP TABLE engine_state; --";
  auto changed = execute(*pool, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES (?, ?, "
                                "datetime('now'))",
                         {hostile, std::string_view("v")});
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 1);
  // Finding the row by the same key shows that the table still exists and that the text was stored
  // unchanged.
  auto value = query_one<std::string>(*pool, "SELECT value FROM engine_state WHERE key = ?", {hostile},
                                      [](const Row& r) { return r.text(0); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "v");
  auto none = query_one<std::string>(*pool, "SELECT value FROM engine_state WHERE key = ?", {std::string_view("zz")},
                                     [](const Row& r) { return r.text(0); });
  // There are two levels to check: the outer value says the statement ran, the inner one whether a
  // row was found.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An update that matches no row is a success with a count of 0, while the statement below, on a
  // table that does not exist, is an error.
  EXPECT_EQ(*execute(*pool, "UPDATE engine_state SET value = 'z' WHERE key = ?", {std::string_view("nope")}), 0);
  EXPECT_FALSE(execute(*pool, "SELECT * FROM no_such_table"));
}

// Each text goes through all three parsers, which shows where their vocabularies differ: "expired"
// is known only to signals, "canceled" only to trades and "executed" to both. Unknown words end as
// Other, Pending and Submitted.
TEST(TextRules, Table) {
  struct Case {
    const char* text;
    MarketCategory category;
    SignalStatus signal;
    TradeStatus trade;
  };
  const Case cases[] = {
      {"weather", MarketCategory::Weather, SignalStatus::Pending, TradeStatus::Submitted},
      {"nhl", MarketCategory::Nhl, SignalStatus::Pending, TradeStatus::Submitted},
      {"Weather", MarketCategory::Other, SignalStatus::Pending, TradeStatus::Submitted},
      {"", MarketCategory::Other, SignalStatus::Pending, TradeStatus::Submitted},
      {"executed", MarketCategory::Other, SignalStatus::Executed, TradeStatus::Executed},
      {"expired", MarketCategory::Other, SignalStatus::Expired, TradeStatus::Submitted},
      {"canceled", MarketCategory::Other, SignalStatus::Pending, TradeStatus::Canceled},
      {"pending", MarketCategory::Other, SignalStatus::Pending, TradeStatus::Submitted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_category(c.text), c.category) << c.text;
    EXPECT_EQ(parse_signal_status(c.text), c.signal) << c.text;
    EXPECT_EQ(parse_trade_status(c.text), c.trade) << c.text;
  }
  EXPECT_EQ(parse_side("yes"), Side::Yes);
  EXPECT_EQ(parse_side("Yes"), Side::No);
  // A missing result stays missing, and only text that is present can become Unknown.
  EXPECT_EQ(parse_market_result(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_market_result("no"), MarketResult::No);
  EXPECT_EQ(parse_market_result("NO"), MarketResult::Unknown);

  // 05:00 at +02:00 is 03:00 UTC. The next line shows that a time without an offset is taken as
  // UTC already.
  EXPECT_EQ(format_rfc3339(parse_datetime("2026-12-15T05:00:00+02:00").value), "2026-12-15T03:00:00Z");
  EXPECT_EQ(format_rfc3339(parse_datetime("2026-12-15 03:00:00").value), "2026-12-15T03:00:00Z");
  auto before = now();
  EXPECT_GE(parse_datetime("yesterday").value, before);
}

}  // namespace
}  // namespace moonwake::store
