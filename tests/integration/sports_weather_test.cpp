// MLB bullpen fatigue, NOAA climatology and the weather analysis, over HTTP on a filled store.
#include <gtest/gtest.h>

#include "api/routes/mlb.hpp"
#include "api/routes/noaa.hpp"
#include "service.hpp"

namespace moonwake::test {
namespace {

using api::mlb::RelieverWork;

// Checks the reliever fatigue formula by direct calls, then the MLB, NOAA and weather routes over
// HTTP. The route tests fill a scratch store with SQL through the SportsWeather fixture, request a
// route with an owner token, and compare either the raw body or values picked from the parsed
// reply by path. Dates that must be recent are computed by SQLite relative to now, so the rows do
// not age. Several tests ask first on an empty store and insert afterwards, so the order of their
// statements matters.
TEST(FatigueModel, Examples) {
  struct Case {
    std::string name;
    RelieverWork work;
    double fatigue;
    bool available;
    std::string role;
    double avg_ks, k_per_9;
  };
  // The score adds 0.4 times pitches over 80, 0.35 times a rest factor, and 0.25 times the second
  // field over 3, with both ratios capped at 1. The rest factor is 0.9, 0.5, 0.2 and 0.05 for 0 to
  // 3 days, and 0 at 5 days or at -1. So 95 pitches, one day of rest and 3 give 0.4 + 0.175 + 0.25
  // = 0.825. In avg_ks, strikeouts are divided by the first field: 101 / 100 = 1.01. Zero innings
  // give a k_per_9 of 0 instead of a division by zero.
  const Case cases[] = {
      {"pitched today", {1, 1, 20, 1, 1.0, 0}, 0.4983333333333333, false, "MR", 1.0, 9.0},
      {"worked hard, one day of rest", {3, 3, 95, 4, 3.0, 1}, 0.825, true, "SU", 4.0 / 3.0, 12.0},
      {"rested", {2, 0, 0, 2, 2.0, 5}, 0.0, true, "MR", 1.0, 9.0},
      {"avg_ks 1.01, two days of rest", {100, 0, 0, 101, 0.0, 2}, 0.06999999999999999, true, "SU", 1.01, 0.0},
      {"avg_ks 1.01, three days of rest", {100, 0, 0, 101, 0.0, 3}, 0.017499999999999998, true, "MR", 1.01, 0.0},
      {"capped at one", {6, 6, 200, 0, 5.0, 0}, 0.965, false, "MR", 0.0, 0.0},
      {"negative rest counts as rested", {1, 1, 10, 0, 1.0, -1}, 0.05 + 0.25 / 3.0, false, "MR", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    auto p = api::mlb::rate_reliever(7, "P", c.work);
    EXPECT_DOUBLE_EQ(p.fatigue_score, c.fatigue) << c.name;
    EXPECT_EQ(p.is_available, c.available) << c.name;
    EXPECT_EQ(p.role, c.role) << c.name;
    EXPECT_DOUBLE_EQ(p.avg_ks, c.avg_ks) << c.name;
    EXPECT_DOUBLE_EQ(p.k_per_9, c.k_per_9) << c.name;
  }
  // Exact to the last digit, as the additions are ordered.
  EXPECT_EQ(json::to_text(api::mlb::rate_reliever(1, "P", {1, 1, 20, 1, 1.0, 0}).fatigue_score),
            json::to_text((0.4 * 0.25 + 0.35 * 0.9) + 0.25 * (1.0 / 3.0)));
}

// GoogleTest builds a new fixture for every test, so each starts with its own empty store and
// leaves nothing to the next.
class SportsWeather : public ::testing::Test {
 protected:
  Service service;
  // Must stay below service: members are initialised in declaration order, and the token is made
  // by calling service.
  std::string token = service.owner_token();

  // Expects a 200 and returns the parsed body. Tests that compare exact bytes, or expect an error
  // envelope, call service.get instead.
  json::Value get(const std::string& target) { return service.get_json(target, token); }
  // The date is today's UTC date less days_ago. Pitches is SQL text and not a number, so that a
  // caller can store a quoted string in that column; name is placed between single quotes and must
  // not contain one.
  void appearance(int player, const std::string& name, int team, int days_ago, const std::string& pitches, int ks,
                  double ip) {
    service.sql("INSERT INTO mlb_bullpen_appearances (player_id, pitcher_name, team_id, game_date, pitches_thrown, "
                "strikeouts, innings_pitched) VALUES (" +
                std::to_string(player) + ", '" + name + "', " + std::to_string(team) + ", date('now', '-" +
                std::to_string(days_ago) + " days'), " + pitches + ", " + std::to_string(ks) + ", " +
                std::to_string(ip) + ")");
  }
};

TEST_F(SportsWeather, MlbDashboardAndBullpens) {
  // Game 1 is inserted after game 2 but expected first in the reply, and yesterday's game 3 must
  // be left out. Its teams, 200 and 201, must not show up among the bullpens either.
  service.sql("INSERT INTO mlb_games (game_pk, game_date, status, away_team_id, home_team_id, away_score, "
              "home_score, venue_name, away_starter_id, home_starter_id) VALUES "
              "(2, date('now'), 'Scheduled', 147, 111, NULL, NULL, 'Fenway Park', NULL, 5),"
              "(1, date('now'), 'In Progress', 119, 147, 3, 1, NULL, 9, NULL),"
              "(3, date('now', '-1 day'), 'Final', 200, 201, 1, 0, 'X', NULL, NULL)");
  // Covers the three ways a team gets its label: LAD has an abbreviation, 111 has a NULL one and
  // falls back to its bare number, and 147 has no row at all and becomes T147.
  service.sql("INSERT INTO mlb_teams (team_id, abbreviation) VALUES (111, NULL), (119, 'LAD')");
  appearance(10, "Tired Arm", 147, 0, "20", 1, 1.0);
  appearance(11, "Fresh Arm", 147, 5, "15", 2, 2.0);
  // Fifteen days back is outside the period the bullpen covers, so T147 counts two relievers and
  // not three.
  appearance(12, "Gone", 147, 15, "30", 1, 1.0);
  // An unreadable pitch count fails the reliever statement: the team stays, without pitchers.
  appearance(20, "Broken", 119, 1, "'n/a'", 1, 1.0);
  // Only a and b may come back. The others each miss on one point: c is already executed, d is
  // five hours old, and e belongs to another category. The NULL title and reasoning of a must
  // arrive as empty strings.
  service.sql("INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, "
              "edge, confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES "
              "('a', 'MLB-A', NULL, 'mlb', 'yes', 0.6, 0.5, 0.1, 0.8, NULL, 2, 0.5, 'pending', datetime('now', '-1 hour')),"
              "('b', 'MLB-B', 'B', 'mlb', 'no', 0.6, 0.5, 0.3, 0.8, 'r', 2, 0.5, 'approved', datetime('now', '-2 hours')),"
              "('c', 'MLB-C', 'C', 'mlb', 'yes', 0.6, 0.5, 0.5, 0.8, 'r', 2, 0.5, 'executed', datetime('now', '-1 hour')),"
              "('d', 'MLB-D', 'D', 'mlb', 'yes', 0.6, 0.5, 0.5, 0.8, 'r', 2, 0.5, 'pending', datetime('now', '-5 hours')),"
              "('e', 'NHL-E', 'E', 'nhl', 'yes', 0.6, 0.5, 0.5, 0.8, 'r', 2, 0.5, 'pending', datetime('now'))");

  auto v = get("/api/v1/mlb/dashboard");
  ASSERT_EQ(count_at(v, "data.games_today"), 2);
  EXPECT_EQ(text_at(v, "data.games_today[0]"),
            R"({"game_pk":1,"game_date":")" + text_at(v, "data.games_today[0].game_date") +
                R"(","status":"In Progress","away_team_id":119,"home_team_id":147,"away_score":3,"home_score":1,)"
                R"("venue_name":null,"away_starter_id":9,"home_starter_id":null})");
  ASSERT_EQ(count_at(v, "data.active_signals"), 2);
  // Signal b has the larger edge, 0.3 against 0.1, and comes before a although it was inserted
  // later.
  EXPECT_EQ(text_at(v, "data.active_signals[0].id"), "b");
  EXPECT_EQ(text_at(v, "data.active_signals[1].market_title"), "");
  EXPECT_EQ(text_at(v, "data.active_signals[1].reasoning"), "");
  EXPECT_NE(text_at(v, "data.last_scan"), "null");
  EXPECT_EQ(count_at(v, "data.bullpen_summaries"), 3);

  auto bullpen = get("/api/v1/mlb/bullpen");
  ASSERT_EQ(count_at(bullpen, "data"), 3);
  // Keyed by label so that the checks do not depend on team order. The pointers lead into bullpen,
  // which has to outlive the map.
  std::map<std::string, const json::Value*> teams;
  for (const auto& t : at(bullpen, "data")->items) teams[t.find("team_abbrev")->string] = &t;
  // These must stop the test on failure: indexing the map with a missing label would insert a null
  // pointer, which the lines below dereference.
  ASSERT_TRUE(teams.count("T147"));
  ASSERT_TRUE(teams.count("111"));
  ASSERT_TRUE(teams.count("LAD"));
  const json::Value& t147 = *teams["T147"];
  EXPECT_EQ(text_at(t147, "relievers_total"), "2");
  EXPECT_EQ(text_at(t147, "relievers_available"), "1");
  EXPECT_EQ(text_at(t147, "pitchers[0].name"), "Fresh Arm");
  // Five days of rest bring no rest penalty, and the 15 pitches thrown then no longer count as
  // recent work; they would otherwise add 0.4 * 15 / 80 = 0.075.
  EXPECT_EQ(text_at(t147, "pitchers[0].fatigue_score"), "0.0");
  EXPECT_EQ(text_at(t147, "pitchers[1].name"), "Tired Arm");
  EXPECT_EQ(text_at(t147, "pitchers[1].rest_days"), "0");
  EXPECT_EQ(text_at(t147, "pitchers[1].is_available"), "false");
  EXPECT_EQ(text_at(t147, "closer_available"), "false");
  // Team 111 has no appearances but is still listed, and its average over zero relievers is 0.0.
  EXPECT_EQ(text_at(*teams["111"], "relievers_total"), "0");
  EXPECT_EQ(text_at(*teams["111"], "avg_fatigue"), "0.0");
  EXPECT_EQ(text_at(*teams["111"], "bullpen_taxed"), "false");
  EXPECT_EQ(text_at(*teams["LAD"], "pitchers"), "[]");
}

// Lists with nothing in them are empty arrays and not null; last_scan alone is null.
TEST_F(SportsWeather, MlbOnAnEmptyStore) {
  EXPECT_EQ(service.get("/api/v1/mlb/dashboard", token).body,
            R"({"ok":true,"data":{"games_today":[],"active_signals":[],"bullpen_summaries":[],"last_scan":null},)"
            R"("error":null})");
  EXPECT_EQ(service.get("/api/v1/mlb/bullpen", token).body, R"({"ok":true,"data":[],"error":null})");
}

TEST_F(SportsWeather, NoaaSummaryAndStatus) {
  EXPECT_EQ(service.get("/api/v1/noaa/summary", token).body,
            R"({"ok":true,"data":{"cities_with_data":0,"configured_cities":20,"date_range":{"first":"N/A",)"
            R"("last":"N/A"},"total_climatology_entries":0,"total_observations":0},"error":null})");
  EXPECT_EQ(service.get("/api/v1/noaa/status", token).body,
            R"({"ok":true,"data":{"overall":{"status":"not_started"},"stations":[]},"error":null})");

  // Three observations in two cities. The totals come from these rows and not from the log below,
  // whose total_records add up to 2.
  service.sql("INSERT INTO noaa_daily_obs (city_key, obs_date) VALUES ('nyc', '2020-01-01'), ('nyc', '2024-05-01'), "
              "('chi', '2021-02-03')");
  service.sql("INSERT INTO noaa_ingestion_log (station_id, city_key, first_date, last_date, total_records, status, "
              "error_message) VALUES ('USW1', 'nyc', '2020-01-01', NULL, 2, 'complete', NULL), "
              "('USW2', 'chi', NULL, NULL, 0, 'failed', 'timeout')");
  auto summary = get("/api/v1/noaa/summary");
  EXPECT_EQ(text_at(summary, "data"),
            R"({"cities_with_data":2,"configured_cities":20,"date_range":{"first":"2020-01-01","last":"2024-05-01"},)"
            R"("total_climatology_entries":0,"total_observations":3})");

  struct Case {
    std::string stored, overall;
  };
  // The stored text is parsed as JSON. A quoted "running" is a valid string and passes through;
  // the bare word is not JSON and falls back to not_started. Objects come back with sorted keys at
  // every depth and numbers rewritten, 2.50 as 2.5 and 1e2 as 100.0.
  const Case cases[] = {
      {R"("running")", "running"},
      {"running", R"({"status":"not_started"})"},
      {R"({"z":1,"a":{"y":2.50,"b":[{"d":1e2,"c":null}]}})", R"({"a":{"b":[{"c":null,"d":100.0}],"y":2.5},"z":1})"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's row, so that each pass reads only its own value.
    service.sql("DELETE FROM engine_state");
    service.sql("INSERT INTO engine_state (key, value) VALUES ('noaa_ingestion_status', '" + c.stored + "')");
    auto status = get("/api/v1/noaa/status");
    EXPECT_EQ(text_at(status, "data.overall"), c.overall) << c.stored;
    // The stations do not depend on the status value, so the same list is expected each time. USW2
    // comes first, which shows that the order does not follow station_id.
    EXPECT_EQ(text_at(status, "data.stations"),
              R"([{"city_key":"chi","error":"timeout","first_date":null,"last_date":null,"station_id":"USW2",)"
              R"("status":"failed","total_records":0},{"city_key":"nyc","error":null,"first_date":"2020-01-01",)"
              R"("last_date":null,"station_id":"USW1","status":"complete","total_records":2}])");
  }
}

TEST_F(SportsWeather, Climatology) {
  // A leap year's 366 calendar days, inserted out of order.
  std::string values;
  // Counts down so that 12-31 is inserted first and 01-01 last; the reply has to sort them. Only
  // day 0 gets a NULL minimum, which days[0] below must show as null.
  for (int day = 365; day >= 0; --day) {
    if (!values.empty()) values += ",";
    values += "('nyc', strftime('%m-%d', '2024-01-01', '+" + std::to_string(day) + " days'), 40.5, 5, " +
              (day == 0 ? "NULL" : "20") + ", 60, 30, NULL, 55, 28)";
  }
  service.sql("INSERT INTO noaa_climatology (city_key, month_day, avg_high_f, std_high_f, min_high_f, max_high_f, "
              "sample_count, p10_high_f, p90_high_f, avg_low_f) VALUES " + values);
  auto v = get("/api/v1/noaa/climatology/nyc");
  EXPECT_EQ(text_at(v, "data.total_days"), "366");
  ASSERT_EQ(count_at(v, "data.days"), 366);
  EXPECT_EQ(text_at(v, "data.days[0]"),
            R"({"avg_high":40.5,"avg_low":28.0,"max_high":60.0,"min_high":null,"month_day":"01-01",)"
            R"("p10_high":null,"p90_high":55.0,"sample_count":30,"std_high":5.0})");
  // January fills indexes 0 to 30 and February starts at 31, so 31 + 28 = 59 is the 29th.
  EXPECT_EQ(text_at(v, "data.days[59].month_day"), "02-29");
  EXPECT_EQ(text_at(v, "data.days[365].month_day"), "12-31");
  EXPECT_EQ(text_at(v, "data.city_key"), "nyc");

  const std::string no_data =
      "{\"ok\":true,\"data\":{\"city_key\":\"NYC\",\"days\":[],\"message\":\"No climatology data available \u2014 "
      "NOAA ingestion may not have run yet\"},\"error\":null}";
  // City keys are matched by case: the rows just inserted are under nyc, so NYC finds none.
  EXPECT_EQ(service.get("/api/v1/noaa/climatology/NYC", token).body, no_data);
  // An unreadable mean fails the whole statement: the no-data answer.
  service.sql("UPDATE noaa_climatology SET avg_high_f = 'n/a', city_key = 'NYC' WHERE month_day = '03-01'");
  EXPECT_EQ(service.get("/api/v1/noaa/climatology/NYC", token).body, no_data);
  // The parameter is bound, never placed in the statement.
  EXPECT_EQ(count_at(get("/api/v1/noaa/climatology/x'%20OR%20'1'='1"), "data.days"), 0);
}

TEST_F(SportsWeather, TodaysClimatologyUsesTheUtcDate) {
  std::string date = format_sql_datetime(now()).substr(0, 10);
  // The date has the form YYYY-MM-DD, so dropping five characters leaves the MM-DD key used by the
  // table.
  std::string month_day = date.substr(5);
  auto none = get("/api/v1/noaa/today/den");
  EXPECT_EQ(text_at(none, "data"), R"({"city_key":"den","date":")" + date + R"(","message":"No historical data for )"
                                   R"(this date","month_day":")" + month_day + R"("})");
  service.sql("INSERT INTO noaa_climatology (city_key, month_day, avg_high_f, std_high_f, min_high_f, max_high_f, "
              "sample_count, p10_high_f, p90_high_f, avg_low_f) VALUES ('den', '" + month_day +
              "', 45, 7.25, NULL, 70, 40, 33, 58, 20)");
  EXPECT_EQ(text_at(get("/api/v1/noaa/today/den"), "data"),
            R"({"avg_high":45.0,"avg_low":20.0,"city_key":"den","date":")" + date +
                R"(","max_high":70.0,"min_high":null,"month_day":")" + month_day +
                R"(","p10_high":33.0,"p90_high":58.0,"sample_count":40,"std_high":7.25})");

  // A fixed clock: 23:30 on the 7th of March in UTC-5 is already the 8th in UTC.
  auto at = parse_rfc3339("2026-03-07T23:30:00-05:00");
  // Calls the handler directly because it takes the time as an argument, which a request cannot
  // set. Both fields checked below are in the reply with or without a climatology row for that
  // day.
  auto reply = api::noaa::today(service.state(), "den", *at);
  auto parsed = json::parse(json::to_text(reply));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(text_at(*parsed, "data.month_day"), "03-08");
  EXPECT_EQ(text_at(*parsed, "data.date"), "2026-03-08");
}

TEST_F(SportsWeather, WeatherAnalysis) {
  EXPECT_EQ(service.get("/api/v1/weather/analysis", token).body,
            R"({"ok":true,"data":{"cities":[],"scanned_at":null,"total_markets_scanned":0,)"
            R"("total_markets_skipped":0,"total_signals":0},"error":null})");
  struct Case {
    std::string stored, reply;
  };
  // A stored object is passed on as it is: {} stays empty and does not gain the zero totals given
  // when nothing is stored. Text that is not JSON is reported as an error here, unlike the NOAA
  // status, which falls back to a default.
  const Case cases[] = {
      {"{}", R"({"ok":true,"data":{},"error":null})"},
      {R"({"total_signals":2,"cities":[{"name":"Denver","edge":0.10}],"scanned_at":"2026-12-15T03:00:00Z"})",
       R"({"ok":true,"data":{"cities":[{"edge":0.1,"name":"Denver"}],"scanned_at":"2026-12-15T03:00:00Z",)"
       R"("total_signals":2},"error":null})"},
      {"not json", R"({"ok":false,"data":null,"error":"Failed to parse weather analysis"})"},
  };
  for (const auto& c : cases) {
    service.sql("DELETE FROM engine_state");
    service.sql("INSERT INTO engine_state (key, value) VALUES ('weather_analysis', '" + c.stored + "')");
    EXPECT_EQ(service.get("/api/v1/weather/analysis", token).body, c.reply) << c.stored;
  }
}

}  // namespace
}  // namespace moonwake::test
