// Configuration, key setup, dashboard and listings over HTTP, on a store filled with plain SQL
// as the trading engine writes it.
#include <gtest/gtest.h>

#include "service.hpp"
#include "store/query.hpp"

namespace moonwake::test {
namespace {

// Each test gets a fresh fixture, and so its own service and store. The tests put rows in with
// plain SQL, ask for them over HTTP as the owner and compare the JSON, or go the other way and
// look in the store after a PUT. Rows and replies meet only in the store, so a change of column,
// key or stored text format shows up here.
class ReadRoutes : public ::testing::Test {
 protected:
  Service service;
  // Built from service, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string token = service.owner_token();

  // For tests that look at single fields. Where the status, or the exact bytes of the body,
  // matter, the tests call service.get themselves.
  json::Value get(const std::string& target) { return service.get_json(target, token); }
  // Reads the store directly, past the HTTP routes, so a test can tell what was written from what
  // a route makes of it.
  std::string stored_value(const std::string& key) {
    auto conn = service.state().db->acquire();
    auto v = store::query_one<std::string>(*conn, "SELECT value FROM engine_state WHERE key = ?", {key},
                                           [](const store::Row& r) { return r.text(0); });
    // The result is unwrapped twice, and an empty layer at either level gives "<absent>". The
    // tests expect the same word from text_at for a JSON path that is not there.
    return v && *v ? **v : "<absent>";
  }
  // The values of pnl, created and settled go into the statement as SQL expressions, without
  // quotes, so callers can pass NULL or datetime('now', '-1 day'). Category and status are quoted
  // here and must be bare words. The ticker follows from the id: 7 gives T7.
  void trade(int id, const std::string& category, const std::string& status, const std::string& pnl,
             const std::string& created, const std::string& settled = "NULL") {
    service.sql("INSERT INTO trades (id, ticker, category, side, count, price, cost, pnl, status, created_at, "
                "settled_at) VALUES (" +
                std::to_string(id) + ", 'T" + std::to_string(id) + "', '" + category + "', 'yes', 1, 0.5, 0.5, " + pnl +
                ", '" + status + "', " + created + ", " + settled + ")");
  }
  // The age is an SQLite time modifier such as "-119 minutes", counted from the moment of the
  // insert. The edge passes through std::to_string and so keeps six decimals.
  void signal(const std::string& id, const std::string& status, const std::string& age, double edge = 0.1) {
    service.sql("INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, "
                "edge, confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES ('" +
                id + "', 'T', 'M', 'weather', 'yes', 0.6, 0.5, " + std::to_string(edge) + ", 0.8, 'r', 2, 0.5, '" +
                status + "', datetime('now', '" + age + "'))");
  }
};

// Configuration

TEST_F(ReadRoutes, ConfigDefaultsOnAnEmptyStore) {
  // The whole body is compared, so the order of the fields and the form of the numbers count too:
  // max_position_size is an integer and prints as 25, while the other numbers are doubles and
  // print 60.0 or 25.0.
  EXPECT_EQ(service.get("/api/v1/config", token).body,
            R"({"ok":true,"data":{"min_edge":0.1,"max_position_size":25,"max_daily_exposure":60.0,)"
            R"("kelly_fraction":0.12,"require_approval":false,"enable_yes_trading":true,"daily_stop_loss":25.0,)"
            R"("min_balance_to_trade":15.0,"categories":{"weather_enabled":true,"political_enabled":true,)"
            R"("nhl_enabled":true,"nba_enabled":false,"mlb_enabled":true}},"error":null})");
  EXPECT_EQ(service.get("/api/v1/config").status, 401);
}

// Shows how each stored text is read. A boolean is true for exactly "true" and false for other
// text, even where the default is true: "1" turns weather_enabled off. A number that does not
// parse falls back to its default instead.
TEST_F(ReadRoutes, ConfigReadsStoredTexts) {
  struct Case {
    std::string key, text, path, value;
  };
  // An integer must be the whole text, without a point or a leading space, and fit 32 bits:
  // 3000000000 is above 2147483647 and gives the default 25. Doubles take a sign, an exponent or a
  // bare point on one side, but no comma and no hex. Infinity and NaN do parse, and JSON has no
  // number for them, so they come out as null. So does 1e999, which overflows, while 1e-999
  // underflows to 0.0.
  const Case cases[] = {
      {"require_approval", "True", "require_approval", "false"},
      {"require_approval", "true", "require_approval", "true"},
      {"weather_enabled", "1", "categories.weather_enabled", "false"},
      {"nba_enabled", "true", "categories.nba_enabled", "true"},
      {"max_position_size", "10.0", "max_position_size", "25"},
      {"max_position_size", " 10", "max_position_size", "25"},
      {"max_position_size", "3000000000", "max_position_size", "25"},
      {"max_position_size", "", "max_position_size", "25"},
      {"max_position_size", "+10", "max_position_size", "10"},
      {"max_position_size", "-5", "max_position_size", "-5"},
      {"min_edge", "1e-2", "min_edge", "0.01"},
      {"min_edge", "0,05", "min_edge", "0.1"},
      {"min_edge", " 0.2", "min_edge", "0.1"},
      {"min_edge", "+.5", "min_edge", "0.5"},
      {"min_edge", "7.", "min_edge", "7.0"},
      {"min_edge", ".", "min_edge", "0.1"},
      {"min_edge", "0x10", "min_edge", "0.1"},
      {"min_edge", "infinity", "min_edge", "null"},
      {"min_edge", "NaN", "min_edge", "null"},
      {"min_edge", "1e999", "min_edge", "null"},
      {"min_edge", "1e-999", "min_edge", "0.0"},
      {"kelly_fraction", "60", "kelly_fraction", "60.0"},
  };
  for (const auto& c : cases) {
    // Leaves the case's own key as the only row, so a value from an earlier case cannot pass for a
    // default.
    service.sql("DELETE FROM engine_state");
    service.sql("INSERT INTO engine_state (key, value) VALUES ('" + c.key + "', '" + c.text + "')");
    EXPECT_EQ(text_at(get("/api/v1/config"), "data." + c.path), c.value) << c.key << " = '" << c.text << "'";
  }
}

// Follows one record through three forms: the JSON sent, the JSON echoed and the text in the
// store. The numbers are picked so that these forms differ or digits could get lost.
TEST_F(ReadRoutes, ConfigPutStoresPlainTextsAndReadsBack) {
  const std::string sent = R"({"min_edge":0.05,"max_position_size":-3,"max_daily_exposure":60.0,)"
                           R"("kelly_fraction":1e-7,"require_approval":true,"enable_yes_trading":false,)"
                           R"("daily_stop_loss":123456789.125,"min_balance_to_trade":0.30000000000000004,)"
                           R"("categories":{"weather_enabled":false,"political_enabled":true,"nhl_enabled":false,)"
                           R"("nba_enabled":true,"mlb_enabled":false}})";
  // The PUT wraps the record in "config", while the replies to PUT and GET carry it directly under
  // "data".
  auto put = service.send_json("PUT", "/api/v1/config", R"({"config":)" + sent + "}", token);
  EXPECT_EQ(put.status, 200);
  // Differs from what was sent in one place: 1e-7 comes back as 1e-07, the way the service prints
  // a double with an exponent.
  const std::string echoed = R"({"min_edge":0.05,"max_position_size":-3,"max_daily_exposure":60.0,)"
                             R"("kelly_fraction":1e-07,"require_approval":true,"enable_yes_trading":false,)"
                             R"("daily_stop_loss":123456789.125,"min_balance_to_trade":0.30000000000000004,)"
                             R"("categories":{"weather_enabled":false,"political_enabled":true,"nhl_enabled":false,)"
                             R"("nba_enabled":true,"mlb_enabled":false}})";
  EXPECT_EQ(put.body, R"({"ok":true,"data":)" + echoed + R"(,"error":null})");

  struct Stored {
    const char* key;
    const char* text;
  };
  // Stored numbers have no exponent and no idle fraction: 60.0 becomes "60" and 1e-7 becomes
  // "0.0000001". The seventeen digits of 0.30000000000000004 must all be kept, since a shorter
  // text would read back as a different double.
  for (auto [key, text] : {Stored{"max_daily_exposure", "60"}, Stored{"min_edge", "0.05"},
                           Stored{"max_position_size", "-3"}, Stored{"kelly_fraction", "0.0000001"},
                           Stored{"daily_stop_loss", "123456789.125"}, Stored{"require_approval", "true"},
                           Stored{"min_balance_to_trade", "0.30000000000000004"}, Stored{"nba_enabled", "true"},
                           Stored{"mlb_enabled", "false"}}) {
    EXPECT_EQ(stored_value(key), text) << key;
  }
  // The same bytes as the echo, this time read from the store, so the stored texts parse back to
  // the values that were sent.
  EXPECT_EQ(service.get("/api/v1/config", token).body, R"({"ok":true,"data":)" + echoed + R"(,"error":null})");
}

TEST_F(ReadRoutes, ConfigPutRefusesIncompleteRecordsAndWritesNothing) {
  // Lacks the whole categories object; the next body has it but without mlb_enabled. A missing
  // field is refused at either depth and is not filled in from the defaults.
  const std::string no_categories = R"({"config":{"min_edge":0.05,"max_position_size":3,"max_daily_exposure":60,)"
                                    R"("kelly_fraction":0.1,"require_approval":true,"enable_yes_trading":false,)"
                                    R"("daily_stop_loss":1,"min_balance_to_trade":1}})";
  const std::string no_mlb = R"({"config":{"min_edge":0.05,"max_position_size":3,"max_daily_exposure":60,)"
                             R"("kelly_fraction":0.1,"require_approval":true,"enable_yes_trading":false,)"
                             R"("daily_stop_loss":1,"min_balance_to_trade":1,"categories":{"weather_enabled":true,)"
                             R"("political_enabled":true,"nhl_enabled":true,"nba_enabled":true}}})";
  for (const auto& body : {no_categories, no_mlb}) {
    auto r = service.send_json("PUT", "/api/v1/config", body, token);
    EXPECT_EQ(r.status, 422) << r.body;
  }
  // Both bodies carry a valid min_edge, so a route that wrote fields before it had checked the
  // whole record would leave a row here.
  EXPECT_EQ(stored_value("min_edge"), "<absent>");
}

// Limits beside the configuration

TEST_F(ReadRoutes, LimitsReadTheirKeyWithTheConfigurationsRules) {
  EXPECT_EQ(service.get("/api/v1/config/limits", token).body,
            R"({"ok":true,"data":{"max_event_exposure":50.0},"error":null})");
  EXPECT_EQ(service.get("/api/v1/config/limits").status, 401);
  // The GET above answered 50.0 from the default; reading does not put that default into the
  // store.
  EXPECT_EQ(stored_value("max_event_exposure"), "<absent>");
  struct Case {
    std::string text, value;
  };
  // The rules for doubles are those of the configuration: "+.5" is 0.5, while a leading space, a
  // comma or a currency sign gives the default 50.0. A negative limit is passed on as it is, not
  // raised to zero.
  const Case cases[] = {
      {"100", "100.0"}, {"12.5", "12.5"}, {"-5", "-5.0"},     {"1e2", "100.0"},  {"+.5", "0.5"},
      {"", "50.0"},     {" 10", "50.0"},  {"10,5", "50.0"},   {"$10", "50.0"},   {"infinity", "null"},
  };
  for (const auto& c : cases) {
    service.sql("DELETE FROM engine_state");
    service.sql("INSERT INTO engine_state (key, value) VALUES ('max_event_exposure', '" + c.text + "')");
    EXPECT_EQ(text_at(get("/api/v1/config/limits"), "data.max_event_exposure"), c.value) << "'" << c.text << "'";
  }
  // The configuration keeps its thirteen fields.
  EXPECT_EQ(text_at(get("/api/v1/config"), "data.max_event_exposure"), "<absent>");
}

// The store is not emptied between the cases, so from the second one on each PUT also has to
// replace the value of the one before.
TEST_F(ReadRoutes, LimitsPutStoresPlainTextAndEchoesTheRecord) {
  struct Case {
    std::string sent, echoed, stored;
  };
  // One number in three spellings. The echo is a JSON double, so 0 becomes 0.0 and 1e-7 becomes
  // 1e-07; the stored text drops the fraction and the exponent and reads 0 and 0.0000001.
  const Case cases[] = {
      {"100.0", "100.0", "100"},
      {"12.25", "12.25", "12.25"},
      {"-3", "-3.0", "-3"},
      {"1e-7", "1e-07", "0.0000001"},
      {"0", "0.0", "0"},
  };
  for (const auto& c : cases) {
    auto put = service.send_json("PUT", "/api/v1/config/limits", R"({"max_event_exposure":)" + c.sent + "}", token);
    EXPECT_EQ(put.status, 200);
    const std::string reply = R"({"ok":true,"data":{"max_event_exposure":)" + c.echoed + R"(},"error":null})";
    EXPECT_EQ(put.body, reply) << c.sent;
    EXPECT_EQ(stored_value("max_event_exposure"), c.stored) << c.sent;
    EXPECT_EQ(service.get("/api/v1/config/limits", token).body, reply) << c.sent;
  }
  // Only its own key is written.
  EXPECT_EQ(stored_value("min_edge"), "<absent>");
}

TEST_F(ReadRoutes, LimitsPutRefusesAnIncompleteBodyAndWritesNothing) {
  struct Case {
    std::string body;
    int status;
  };
  // Text that is not JSON gets 400; JSON of the wrong shape gets 422. A number in quotes is not
  // converted, and the "config" wrapper that the configuration route wants is refused here,
  // because the limit must stand at the top level.
  const Case cases[] = {
      {"{}", 422},
      {R"({"max_event_exposure":"100"})", 422},
      {R"({"max_event_exposure":null})", 422},
      {R"({"config":{"max_event_exposure":100}})", 422},
      {"not json", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service.send_json("PUT", "/api/v1/config/limits", c.body, token).status, c.status) << c.body;
  }
  // The body is valid this time, so the missing token alone is what gets the 401.
  EXPECT_EQ(service.send_json("PUT", "/api/v1/config/limits", R"({"max_event_exposure":1})").status, 401);
  EXPECT_EQ(stored_value("max_event_exposure"), "<absent>");
}

// Exchange key

TEST_F(ReadRoutes, KalshiKeys) {
  auto empty = service.get("/api/v1/setup/kalshi-keys");
  EXPECT_EQ(empty.body, R"({"ok":true,"data":{"api_key_id":null,"has_private_key":false},"error":null})");

  struct Case {
    std::string sent;  // JSON string literal
    std::string reply;
  };
  // Trimming covers Unicode spaces as well as ASCII ones: U+00A0, U+2003 and U+3000 go from both
  // ends, and an id made of nothing else counts as empty. A space inside stays, as in "key 2".
  const Case cases[] = {
      {R"("  \t ")", R"({"ok":false,"data":null,"error":"API Key ID cannot be empty"})"},
      {R"("\u00a0\u3000")", R"({"ok":false,"data":null,"error":"API Key ID cannot be empty"})"},
      {R"("  key-1\n")", R"({"ok":true,"data":{"api_key_id":"key-1","has_private_key":false},"error":null})"},
      {R"("\u2003key 2\u00a0")", R"({"ok":true,"data":{"api_key_id":"key 2","has_private_key":false},"error":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service.post("/api/v1/setup/kalshi-keys", R"({"api_key_id":)" + c.sent + "}").body, c.reply) << c.sent;
  }
  EXPECT_EQ(stored_value("kalshi_api_key_id"), "key 2");
  auto conn = service.state().db->acquire();
  // Two posts were accepted and two refused, yet there is one row: the second id replaced the
  // first, and the refusals wrote nothing.
  EXPECT_EQ(**store::query_one<std::int64_t>(*conn, "SELECT COUNT(*) FROM engine_state", {},
                                             [](const store::Row& r) { return r.int64(0); }),
            1);

  // This row alone turns has_private_key to true; the test makes no key file.
  service.sql("INSERT INTO engine_state (key, value) VALUES ('kalshi_private_key_path', '')");
  EXPECT_EQ(service.get("/api/v1/setup/kalshi-keys").body,
            R"({"ok":true,"data":{"api_key_id":"key 2","has_private_key":true},"error":null})");
  EXPECT_EQ(service.post("/api/v1/setup/kalshi-keys", "{}").status, 422);
}

// Dashboard and portfolio

TEST_F(ReadRoutes, DashboardOnAnEmptyStore) {
  auto v = get("/api/v1/dashboard");
  EXPECT_EQ(text_at(v, "data.portfolio"),
            R"({"balance":0.0,"portfolio_value":0.0,"open_positions":[],"daily_pnl":0.0,"total_pnl":0.0,)"
            R"("win_rate":0.0,"total_trades":0,"wins":0,"losses":0})");
  EXPECT_EQ(count_at(v, "data.recent_trades"), 0);
  EXPECT_EQ(count_at(v, "data.active_signals"), 0);
  EXPECT_EQ(count_at(v, "data.daily_stats"), 0);
  EXPECT_EQ(text_at(v, "data.engine_status.running"), "true");
  EXPECT_EQ(text_at(v, "data.engine_status.last_scan"), "null");
  EXPECT_EQ(text_at(v, "data.engine_status.next_scan"), "null");
  // The list does not mirror the category switches: nhl_enabled is true by default, yet nhl is not
  // in it.
  EXPECT_EQ(text_at(v, "data.engine_status.active_scanners"), R"(["weather","political","mlb"])");
  EXPECT_EQ(text_at(v, "data.engine_status.version"), product_version);
  // The uptime changes from run to run, so the test only asks that the field is there.
  EXPECT_NE(text_at(v, "data.engine_status.uptime_seconds"), "<absent>");
}

TEST_F(ReadRoutes, PortfolioStatistics) {
  struct Trade {
    std::string status, pnl, settled;
  };
  struct Case {
    std::string name;
    std::vector<Trade> trades;
    std::string total, wins, losses, win_rate, total_pnl, daily_pnl;
  };
  // One minute past midnight UTC, SQLite's "now" being in UTC. This stays on today's date whatever
  // the hour of the run, where "an hour ago" would fall on yesterday just after midnight.
  const std::string today = "datetime('now', 'start of day', '+1 minute')";
  const std::string yesterday = "datetime('now', '-1 day')";
  // Only executed and settled trades count. The win rate divides by all of them, including those
  // without a result: one win, one loss and one NULL give 1/3, not 1/2. The daily figure needs a
  // settlement dated today, so 4 today and 6 yesterday make a total of 10.0 and a daily 4.0.
  const Case cases[] = {
      {"only submitted", {{"submitted", "5", "NULL"}, {"pending", "1", "NULL"}}, "0", "0", "0", "0.0", "0.0", "0.0"},
      {"three executed",
       {{"executed", "5", "NULL"}, {"executed", "-2", "NULL"}, {"executed", "NULL", "NULL"}},
       "3", "1", "1", "0.3333333333333333", "3.0", "0.0"},
      {"settled today and yesterday", {{"settled", "4", today}, {"settled", "6", yesterday}}, "2", "2", "0", "1.0",
       "10.0", "4.0"},
      {"both yesterday", {{"settled", "4", yesterday}, {"settled", "6", yesterday}}, "2", "2", "0", "1.0", "10.0",
       "0.0"},
      {"a zero result is a loss", {{"settled", "0", yesterday}}, "1", "0", "1", "0.0", "0.0", "0.0"},
  };
  for (const auto& c : cases) {
    // The ids start again at 1 for each case, and rows left over would be counted in its sums.
    service.sql("DELETE FROM trades");
    int id = 0;
    for (const auto& t : c.trades) trade(++id, "weather", t.status, t.pnl, "datetime('now')", t.settled);
    auto v = get("/api/v1/portfolio");
    EXPECT_EQ(text_at(v, "data.total_trades"), c.total) << c.name;
    EXPECT_EQ(text_at(v, "data.wins"), c.wins) << c.name;
    EXPECT_EQ(text_at(v, "data.losses"), c.losses) << c.name;
    EXPECT_EQ(text_at(v, "data.win_rate"), c.win_rate) << c.name;
    EXPECT_EQ(text_at(v, "data.total_pnl"), c.total_pnl) << c.name;
    EXPECT_EQ(text_at(v, "data.daily_pnl"), c.daily_pnl) << c.name;
  }
}

// Positions are kept in the store as one JSON text, and the portfolio is worked out from that text
// and the balance. Bad text in one does not spoil the other: "not json" gives no positions but
// keeps the balance of 12.25.
TEST_F(ReadRoutes, PortfolioBalanceAndPositions) {
  struct Case {
    std::string balance, positions;
    std::string value, open_positions;
  };
  // A has exposure 250: price 2.5, count 2 after dropping the fraction, average 180/100 = 1.8,
  // gain 2.5 - 1.8 = 0.7. B is negative, so its side is no, and its count is 1 although 50/100 is
  // below one. Zero, fractional and quoted exposures are left out, as is an entry that is no
  // object. With the balance: 100 + 2 × 2.5 + 1 × 0.5 = 105.5.
  const std::string two =
      R"([{"ticker":"A","market_exposure":250,"total_traded":180},{"ticker":"B","market_exposure":-50},)"
      R"({"ticker":"Z","market_exposure":0},{"ticker":"F","market_exposure":12.5},"x",{"market_exposure":"9"}])";
  // The last case holds the smallest 64-bit integer, whose magnitude does not fit the same type,
  // so plain negation would overflow. Its count is held at 2147483647, the largest 32-bit value.
  const Case cases[] = {
      {"100", two, "105.5",
       R"([{"ticker":"A","title":"A","category":"other","side":"yes","count":2,"avg_price":1.8,"current_price":2.5,)"
       R"("unrealized_pnl":0.7},{"ticker":"B","title":"B","category":"other","side":"no","count":1,"avg_price":0.0,)"
       R"("current_price":0.5,"unrealized_pnl":0.5}])"},
      {"abc", "{}", "0.0", "[]"},
      {"12.25", "not json", "12.25", "[]"},
      {"1e2", R"([{"market_exposure":-9223372036854775808}])", "92233720368547760.0",
       R"([{"ticker":"","title":"","category":"other","side":"no","count":2147483647,"avg_price":0.0,)"
       R"("current_price":92233720368547760.0,"unrealized_pnl":92233720368547760.0}])"},
  };
  for (const auto& c : cases) {
    service.sql("DELETE FROM engine_state");
    service.sql("INSERT INTO engine_state (key, value) VALUES ('balance', '" + c.balance + "'), ('positions', '" +
                c.positions + "')");
    auto v = get("/api/v1/portfolio");
    EXPECT_EQ(text_at(v, "data.open_positions"), c.open_positions) << c.positions;
    // The row with balance 1e2 is there for its position alone; its portfolio value is not
    // compared.
    if (c.balance != "1e2") {
      EXPECT_EQ(text_at(v, "data.portfolio_value"), c.value) << c.positions;
    }
  }
}

TEST_F(ReadRoutes, ActiveSignalsAreRecentPendingOnesByEdge) {
  // The limit is two hours, tested a minute to either side so that a slow run does not tip a row
  // over. The rows that must stay out have the highest edge, 0.5, and would come first if they got
  // in.
  signal("67e55044-10b1-426f-9247-bb680e5fe0c1", "pending", "-119 minutes", 0.05);
  signal("67e55044-10b1-426f-9247-bb680e5fe0c2", "pending", "-121 minutes", 0.5);
  signal("67e55044-10b1-426f-9247-bb680e5fe0c3", "pending", "-3 hours", 0.5);
  signal("67e55044-10b1-426f-9247-bb680e5fe0c4", "approved", "-10 minutes", 0.5);
  signal("67e55044-10b1-426f-9247-bb680e5fe0c5", "pending", "-1 minutes", 0.2);
  auto v = get("/api/v1/dashboard");
  ASSERT_EQ(count_at(v, "data.active_signals"), 2);
  EXPECT_EQ(text_at(v, "data.active_signals[0].id"), "67e55044-10b1-426f-9247-bb680e5fe0c5");
  EXPECT_EQ(text_at(v, "data.active_signals[1].id"), "67e55044-10b1-426f-9247-bb680e5fe0c1");
}

TEST_F(ReadRoutes, DailyStatisticsSumADateAndKeepTheirWindow) {
  // Today has two categories that add up to one entry: wins 2 + 1, trades 3 + 1, and 3.5 with the
  // NULL skipped. The other dates sit on the edges of the windows: the dashboard takes today and
  // the six days before it, the daily statistics today and the twenty-nine before it.
  service.sql("INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) VALUES "
              "(date('now'), 'weather', 2, 1, 3.5, 3), (date('now'), 'mlb', 1, 0, NULL, 1),"
              "(date('now', '-1 day'), NULL, 0, 0, NULL, 0),"
              "(date('now', '-6 days'), NULL, 1, 1, 1, 2), (date('now', '-7 days'), NULL, 1, 1, 1, 2),"
              "(date('now', '-29 days'), NULL, 1, 1, 1, 2), (date('now', '-30 days'), NULL, 1, 1, 1, 2)");
  auto week = get("/api/v1/dashboard");
  ASSERT_EQ(count_at(week, "data.daily_stats"), 3);
  auto first = text_at(week, "data.daily_stats[0]");
  // Searched for as a part of the text, because the entry also holds the date, which changes with
  // the day of the run.
  EXPECT_NE(first.find(R"("wins":3,"losses":1,"pnl":3.5,"trades":4,"categories":[]})"), std::string::npos) << first;
  // Yesterday's only row has a NULL result, and the sum of nothing but NULL has to come out as
  // 0.0, not null.
  EXPECT_NE(text_at(week, "data.daily_stats[1]").find(R"("pnl":0.0)"), std::string::npos);
  auto month = get("/api/v1/stats/daily");
  EXPECT_EQ(count_at(month, "data"), 5);
}

// Listings

TEST_F(ReadRoutes, TradePaging) {
  std::string values;
  for (int i = 1; i <= 250; ++i) {
    if (!values.empty()) values += ",";
    // Fifty of the ids divide by 5 and are weather. The capitalised "Weather" goes to multiples of
    // 7 that are not multiples of 5, and is a different word to the filter.
    std::string category = i % 5 == 0 ? "weather" : (i % 7 == 0 ? "Weather" : "nhl");
    // Trade i is i minutes old, so newest first is also the order of the ids, and the first id on
    // a page shows where the page starts.
    values += "(" + std::to_string(i) + ", 'T', '" + category + "', 'yes', 1, 0.5, 0.5, 'executed', datetime('now', '-" +
              std::to_string(i) + " minutes'))";
  }
  service.sql("INSERT INTO trades (id, ticker, category, side, count, price, cost, status, created_at) VALUES " +
              values);
  struct Case {
    std::string query;
    long rows;
    std::string total;
    std::string first_id;
  };
  // The default page is 50 rows and a larger limit is cut to 200, but -1 lifts the cap and returns
  // all 250. A negative offset counts as zero. The total is that of the filter, not of the page,
  // so it stays 250 even when limit 0 or a far offset returns no rows. Category other finds none,
  // because the filter compares the stored word, not the one shown.
  const Case cases[] = {
      {"", 50, "250", "1"},
      {"?limit=500", 200, "250", "1"},
      {"?limit=0", 0, "250", "<absent>"},
      {"?limit=-1", 250, "250", "1"},
      {"?limit=10&offset=40", 10, "250", "41"},
      {"?offset=-5&limit=1", 1, "250", "1"},
      {"?offset=1000", 0, "250", "<absent>"},
      {"?category=weather", 50, "50", "5"},
      {"?category=other", 0, "0", "<absent>"},
      {"?status=settled&limit=1", 1, "250", "1"},
  };
  for (const auto& c : cases) {
    auto v = get("/api/v1/trades" + c.query);
    EXPECT_EQ(count_at(v, "data.trades"), c.rows) << c.query;
    EXPECT_EQ(text_at(v, "data.total"), c.total) << c.query;
    EXPECT_EQ(text_at(v, "data.trades[0].id"), c.first_id) << c.query;
  }
  // A word the store does not know shows as other in an unfiltered list.
  EXPECT_EQ(text_at(get("/api/v1/trades?limit=1&offset=6"), "data.trades[0].category"), "other");
  // These are refused while the query is parsed, before limits are cut to size: 500 is a valid
  // number and gets capped, but 3000000000 does not fit 32 bits.
  for (const char* bad : {"?category=Weather", "?category=sports", "?limit=x", "?status=open", "?limit=3000000000"}) {
    auto r = service.get(std::string("/api/v1/trades") + bad, token);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
  }
  auto recent = get("/api/v1/trades/recent");
  EXPECT_EQ(count_at(recent, "data"), 20);
  EXPECT_EQ(text_at(recent, "data[19].id"), "20");
}

TEST_F(ReadRoutes, MarketsByVolumeWithNullsLast) {
  // Inserted out of order, with volumes 30, 20, 10, 5 and NULL for B, X, A, O and N.
  service.sql("INSERT INTO markets (ticker, title, series_ticker, category, yes_price, no_price, volume, "
              "open_interest, close_time, result, last_updated) VALUES "
              "('N', 'n', 'S', 'nhl', 0.4, 0.6, NULL, 1, datetime('now', '+1 day'), NULL, datetime('now')),"
              "('A', 'a', 'S', 'nhl', 0.4, 0.6, 10, 1, datetime('now', '+1 day'), NULL, datetime('now')),"
              "('B', 'b', 'S', 'weather', 0.4, 0.6, 30, 1, datetime('now', '+1 day'), 'yes', datetime('now')),"
              "('O', 'o', 'S', 'other', 0.4, 0.6, 5, 1, datetime('now', '+1 day'), 'void', datetime('now')),"
              "('X', 'x', 'S', 'cricket', 0.4, 0.6, 20, 1, datetime('now', '+1 day'), NULL, datetime('now'))");
  auto all = get("/api/v1/markets");
  EXPECT_EQ(text_at(all, "data.total"), "5");
  std::string order;
  // Joins the tickers into one word, so a single comparison checks the whole order.
  for (int i = 0; i < 5; ++i) order += text_at(all, "data.markets[" + std::to_string(i) + "].ticker");
  EXPECT_EQ(order, "BXAON");
  // The stored result "void" is not a word the service knows, so it is shown as unknown.
  EXPECT_EQ(text_at(all, "data.markets[3].result"), "unknown");
  EXPECT_EQ(text_at(all, "data.markets[4].volume"), "0");
  auto other = get("/api/v1/markets?category=other");
  // X is stored as cricket and is not found under other; only O, stored with that very word, is.
  EXPECT_EQ(text_at(other, "data.total"), "1");
  EXPECT_EQ(text_at(other, "data.markets[0].ticker"), "O");

  auto nhl = get("/api/v1/markets/nhl");
  EXPECT_EQ(text_at(nhl, "data.games"), "[]");
  EXPECT_EQ(count_at(nhl, "data.markets"), 2);
  EXPECT_EQ(text_at(nhl, "data.markets[0].ticker"), "A");
}

TEST_F(ReadRoutes, WeatherForecastsOnePerCity) {
  // New York has two coming dates and must give one entry. Miami has only yesterday's forecast and
  // drops out altogether.
  service.sql("INSERT INTO weather_forecasts (city_key, city_name, target_date, high_temp, low_temp, fetched_at) "
              "VALUES ('nyc', 'New York', date('now', '+1 day'), 45, 30, '2026-12-15 03:00:00'),"
              "('nyc', 'New York', date('now', '+2 days'), 47, NULL, '2026-12-15 03:00:00'),"
              "('chi', 'Chicago', date('now'), 20, NULL, '2026-12-15 03:00:00'),"
              "('mia', 'Miami', date('now', '-1 day'), 80, 70, '2026-12-15 03:00:00')");
  service.sql("INSERT INTO weather_ensembles (city_key, target_date, ensemble_mean, ensemble_std, source_count) "
              "VALUES ('nyc', date('now', '+1 day'), 44.5, 1.5, 4), ('nyc', date('now', '+2 days'), 46.5, 1.5, 4)");
  auto v = get("/api/v1/markets/weather");
  ASSERT_EQ(count_at(v, "data.forecasts"), 2);
  // Chicago has no ensemble, so the mean is its own high of 20.0 and the spread a fixed 2.0; the
  // NULL low shows as 0.0. The date is taken from the reply itself, as it moves with the day of
  // the run.
  EXPECT_EQ(text_at(v, "data.forecasts[0]"),
            R"({"city":"Chicago","city_key":"chi","date":")" + text_at(v, "data.forecasts[0].date") +
                R"(","high_temp":20.0,"low_temp":0.0,"sources":[],"ensemble_mean":20.0,"ensemble_std":2.0,)"
                R"("fetched_at":"2026-12-15T03:00:00Z"})");
  EXPECT_EQ(text_at(v, "data.forecasts[1].city_key"), "nyc");
  EXPECT_EQ(text_at(v, "data.forecasts[1].ensemble_std"), "1.5");
}

TEST_F(ReadRoutes, PoliticalSentimentByTopic) {
  // Posts one and two share a topic through different words, "Supreme Court" and "Justices". The
  // last post is recent and has enough impact, but it is not processed and so appears in neither
  // list. The Senate post, thirty hours old, appears only among the recent posts.
  service.sql(
      "INSERT INTO political_posts (content, author_name, author_handle, sentiment_score, impact_score, created_at, "
      "processed) VALUES "
      "('The Supreme Court ruling today', 'Ann', '@ann', 0.2, 2.0, datetime('now', '-1 hour'), 1),"
      "('Justices split', NULL, '@bob', 0.4, 0.5, datetime('now', '-2 hours'), 1),"
      "('SHUTDOWN looms', NULL, NULL, NULL, NULL, datetime('now', '-3 hours'), 1),"
      "('Senate passes legislation', 'Cy', NULL, 0.9, 3.0, datetime('now', '-30 hours'), 1),"
      "('Election poll', 'Di', NULL, -0.5, 1.5, datetime('now', '-1 hour'), 0)");
  auto v = get("/api/v1/markets/political");
  ASSERT_EQ(count_at(v, "data.sentiments"), 2);
  EXPECT_EQ(text_at(v, "data.sentiments[0].topic"), "SCOTUS");
  EXPECT_EQ(text_at(v, "data.sentiments[0].post_count"), "2");
  // In doubles 0.2 + 0.4 is 0.6000000000000001, and half of that lies just above 0.3. That is
  // enough for bullish, so this check depends on the exact sum.
  EXPECT_EQ(text_at(v, "data.sentiments[0].avg_sentiment"), "0.30000000000000004");
  EXPECT_EQ(text_at(v, "data.sentiments[0].trend"), "bullish");
  EXPECT_EQ(text_at(v, "data.sentiments[0].top_posts[0].author"), "Ann");
  // The author is the name, or the handle when the name is NULL, or "unknown" when both are.
  EXPECT_EQ(text_at(v, "data.sentiments[0].top_posts[1].author"), "@bob");
  EXPECT_EQ(text_at(v, "data.sentiments[1].topic"), "SHUTDOWN");
  EXPECT_EQ(text_at(v, "data.sentiments[1].trend"), "neutral");
  EXPECT_EQ(text_at(v, "data.sentiments[1].top_posts[0].author"), "unknown");
  EXPECT_EQ(text_at(v, "data.sentiments[1].top_posts[0].impact"), "0.0");
  // Recent posts: impact above 1.0, newest first, whatever their age.
  ASSERT_EQ(count_at(v, "data.recent_posts"), 2);
  EXPECT_EQ(text_at(v, "data.recent_posts[0].content"), "The Supreme Court ruling today");
  EXPECT_EQ(text_at(v, "data.recent_posts[1].content"), "Senate passes legislation");

  service.sql("DELETE FROM political_posts");
  // Here the average is exactly 0.3 and the trend is neutral, so bullish needs more than 0.3, not
  // 0.3 itself.
  service.sql("INSERT INTO political_posts (content, sentiment_score, impact_score, created_at, processed) VALUES "
              "('ballot a', 0.3, 1, datetime('now'), 1), ('ballot b', 0.3, 1, datetime('now'), 1)");
  EXPECT_EQ(text_at(get("/api/v1/markets/political"), "data.sentiments[0].trend"), "neutral");
}

}  // namespace
}  // namespace moonwake::test

namespace moonwake {
namespace {

// A service with no engine behind it says so: orders go nowhere, and nothing is wrong with that.
TEST(ExchangeStatusRoute, TheUnconfiguredLinkTradesNowhereAndNeedsTheOwner) {
  test::Service service;
  EXPECT_EQ(service.get("/api/v1/exchange/status").status, 401);
  // Stores the id without a key file, to show that the two are reported apart: key_id_set is true
  // while key_file_state is missing. The missing file alone does not set key_problem or
  // last_error.
  service.sql("INSERT INTO engine_state (key, value) VALUES ('kalshi_api_key_id', 'k-1')");
  auto v = service.get_json("/api/v1/exchange/status", service.owner_token());
  EXPECT_EQ(test::text_at(v, "data.environment"), "none");
  EXPECT_EQ(test::text_at(v, "data.trading_enabled"), "false");
  EXPECT_EQ(test::text_at(v, "data.connected"), "false");
  EXPECT_EQ(test::text_at(v, "data.live"), "false");
  EXPECT_EQ(test::text_at(v, "data.key_id_set"), "true");
  EXPECT_EQ(test::text_at(v, "data.key_file_state"), "missing");
  EXPECT_EQ(test::text_at(v, "data.key_problem"), "null");
  EXPECT_EQ(test::text_at(v, "data.last_error"), "null");
}

}  // namespace
}  // namespace moonwake
