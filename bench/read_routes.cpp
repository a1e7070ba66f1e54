// Read-route latency and throughput on a large store, beside the time SQLite alone needs for the
// same statements. Goal per route: median latency <= 1.5 x raw statement time + 0.2 ms; for the
// dashboard and the portfolio, whose statistics are read in constant time, a median <= 5 ms at
// any store size.
//   bench_read_routes [--trades N] [--requests N] [--seconds S] [--store PATH]
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "api/server.hpp"
#include "engine/host.hpp"
#include "sample_store.hpp"
#include "store/portfolio.hpp"
#include "support/http_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace moonwake;

// One query a route is taken to run, with the values for its placeholders. The SQL must number its
// text placeholders before its integer ones, since raw_pass_ms binds the two lists in that order.
struct Statement {
  std::string sql;
  std::vector<std::string> text_binds;  // bound in order, as text (SQLite compares like the service)
  std::vector<long long> int_binds;     // bound after the text binds
};

// Pairs an HTTP target with the SQL that stands for its work, so that main can time both and
// compare them. The SQL is written by hand here: when a route's queries change, its statements
// must change too, or the relative goal no longer measures the same work.
struct RouteCase {
  std::string name;
  std::string target;
  std::vector<Statement> statements;
  double fixed_goal_ms = 0;  // 0: the goal relative to SQLite's own time
};

const std::string trade_cols =
    "id, signal_id, ticker, category, side, count, price, cost, pnl, status, kalshi_order_id, created_at, settled_at";
const std::string market_cols =
    "ticker, title, series_ticker, category, yes_price, no_price, volume, open_interest, close_time, result, "
    "last_updated";
const std::string signal_cols =
    "id, ticker, market_title, category, side, predicted_prob, market_price, edge, confidence, reasoning, "
    "suggested_contracts, suggested_price, status, created_at";
// The portfolio statistics as the service reads them: from the summary the store keeps.
const std::string statistics(store::portfolio_statistics_sql);
// The window is a SQLite date modifier such as "-7 days". It is pasted into the SQL text, not
// bound, so only literals without quotes belong here. Rows sharing a date are summed into one.
std::string daily(const char* window) {
  return std::string("SELECT date, COALESCE(SUM(wins),0), COALESCE(SUM(losses),0), COALESCE(SUM(pnl),0), "
                     "COALESCE(SUM(trades),0) FROM daily_stats WHERE date > date('now', '") +
         window + "') GROUP BY date ORDER BY date DESC";
}
const std::string state_value = "SELECT value FROM engine_state WHERE key = ?";

// Builds two statements for each topic, a summary and its three strongest posts, and then one for
// the latest high-impact posts: 7 × 2 + 1 = 15 statements.
std::vector<Statement> political_statements() {
  const std::vector<std::vector<std::string>> topics = {
      {"president", "trump", "vance", "white house"},
      {"supreme court", "justices", "ruling"},
      {"congress", "senate", "house", "speaker", "legislation"},
      {"cabinet", "secretary", "attorney general"},
      {"impeach", "impeachment", "articles"},
      {"shutdown", "government shutdown", "debt ceiling"},
      {"election", "poll", "ballot", "primary", "swing state"}};
  std::vector<Statement> out;
  const std::string posts = "content, COALESCE(author_name, author_handle, 'unknown'), COALESCE(sentiment_score, 0), "
                            "COALESCE(impact_score, 0), created_at";
  for (const auto& keywords : topics) {
    std::string cond;
    // Joins the keywords with OR: the first topic begins content LIKE '%president%' OR content
    // LIKE '%trump%'. The leading wildcard rules out an index on content, so the other conditions
    // must narrow the rows. In SQLite, LIKE ignores case for ASCII letters.
    for (const auto& k : keywords) cond += (cond.empty() ? "" : " OR ") + ("content LIKE '%" + k + "%'");
    std::string where =
        " FROM political_posts WHERE processed = 1 AND created_at > datetime('now', '-24 hours') AND (" + cond + ")";
    // Both statements of a topic share the same FROM and WHERE text, so the count and averages
    // cover the same posts from which the top three are drawn.
    out.push_back({"SELECT COUNT(*) as cnt, COALESCE(AVG(sentiment_score), 0) as avg_sent, COALESCE(AVG(impact_score), "
                   "0) as avg_imp" + where, {}, {}});
    out.push_back({"SELECT " + posts + where + " ORDER BY impact_score DESC LIMIT 3", {}, {}});
  }
  out.push_back({"SELECT " + posts +
                     " FROM political_posts WHERE processed = 1 AND impact_score > 1.0 ORDER BY created_at DESC LIMIT 20",
                 {}, {}});
  return out;
}

// The route table main walks through. An entry without a fourth value keeps fixed_goal_ms at 0 and
// is judged against SQLite's own time; the dashboard and the portfolio set 5 ms. Limits and
// offsets in the statements must match those in the target or the route's defaults, or the two
// sides read different numbers of rows.
std::vector<RouteCase> route_cases() {
  std::vector<Statement> portfolio = {{statistics, {}, {}}, {state_value, {"balance"}, {}},
                                      {state_value, {"positions"}, {}}};
  std::vector<Statement> dashboard = {
      {"SELECT " + trade_cols + " FROM trades ORDER BY created_at DESC LIMIT 20", {}, {}},
      {"SELECT " + signal_cols +
           " FROM trade_signals WHERE status = 'pending' AND created_at > datetime('now', '-2 hours') ORDER BY edge DESC",
       {}, {}}};
  // The dashboard repeats the portfolio's three reads between its own lists and the week's totals,
  // which makes six statements in all.
  dashboard.insert(dashboard.end(), portfolio.begin(), portfolio.end());
  dashboard.push_back({daily("-7 days"), {}, {}});
  return {
      {"dashboard", "/api/v1/dashboard", dashboard, 5.0},
      {"portfolio", "/api/v1/portfolio", portfolio, 5.0},
      {"stats/daily", "/api/v1/stats/daily", {{daily("-30 days"), {}, {}}}},
      {"trades", "/api/v1/trades",
       {{"SELECT " + trade_cols + " FROM trades ORDER BY created_at DESC LIMIT ? OFFSET ?", {}, {50, 0}},
        {"SELECT COUNT(*) FROM trades", {}, {}}}},
      {"trades?category", "/api/v1/trades?category=weather&limit=200&offset=400",
       {{"SELECT " + trade_cols + " FROM trades WHERE category = ? ORDER BY created_at DESC LIMIT ? OFFSET ?",
         {"weather"}, {200, 400}},
        {"SELECT COUNT(*) FROM trades WHERE category = ?", {"weather"}, {}}}},
      {"trades/recent", "/api/v1/trades/recent",
       {{"SELECT " + trade_cols + " FROM trades ORDER BY created_at DESC LIMIT 20", {}, {}}}},
      {"markets", "/api/v1/markets",
       {{"SELECT " + market_cols + " FROM markets ORDER BY volume DESC LIMIT ? OFFSET ?", {}, {50, 0}},
        {"SELECT COUNT(*) FROM markets", {}, {}}}},
      {"markets?category", "/api/v1/markets?category=nhl",
       {{"SELECT " + market_cols + " FROM markets WHERE category = ? ORDER BY volume DESC LIMIT ? OFFSET ?", {"nhl"},
         {50, 0}},
        {"SELECT COUNT(*) FROM markets WHERE category = ?", {"nhl"}, {}}}},
      {"markets/nhl", "/api/v1/markets/nhl",
       {{"SELECT " + market_cols + " FROM markets WHERE category = 'nhl' ORDER BY volume DESC LIMIT 100", {}, {}}}},
      {"markets/weather", "/api/v1/markets/weather",
       {{"SELECT wf.city_key, wf.city_name, wf.target_date, wf.high_temp, wf.low_temp, COALESCE(we.ensemble_mean, "
         "wf.high_temp) as ens_mean, COALESCE(we.ensemble_std, 2.0) as ens_std, COALESCE(we.source_count, 1) as "
         "src_cnt, wf.fetched_at FROM weather_forecasts wf LEFT JOIN weather_ensembles we ON wf.city_key = "
         "we.city_key AND wf.target_date = we.target_date WHERE wf.target_date >= date('now') GROUP BY wf.city_key "
         "ORDER BY wf.city_key",
         {}, {}}}},
      {"markets/political", "/api/v1/markets/political", political_statements()},
      {"config", "/api/v1/config", {{"SELECT key, value FROM engine_state", {}, {}}}},
  };
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 300 samples give index 150. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Picks the sample at p × n, rounded down and capped at the last one: 300 samples at 0.99 give
// index 297, so two samples lie above it. The list must not be empty here either, because size() -
// 1 would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// One pass over the statements as the service runs them: bind, step every row, read every column.
double raw_pass_ms(sqlite3* db, std::vector<sqlite3_stmt*>& prepared, const std::vector<Statement>& statements) {
  // The measured time includes binding and resetting, but not preparing, which main does once for
  // each route.
  auto start = Clock::now();
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // prepared and statements run in parallel: entry i of one is the compiled form of entry i of
    // the other.
    sqlite3_stmt* s = prepared[i];
    // SQLite numbers parameters from 1, and the counter carries on from the text binds into the
    // integer ones. For trades?category, "weather" is 1, the limit 200 is 2 and the offset 400 is
    // 3.
    int n = 1;
    // The null destructor means SQLite keeps the pointer and does not copy the text, so the
    // Statement must stay alive and unchanged while the query is stepped.
    for (const auto& t : statements[i].text_binds) sqlite3_bind_text(s, n++, t.data(), static_cast<int>(t.size()), nullptr);
    for (long long v : statements[i].int_binds) sqlite3_bind_int64(s, n++, v);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0, cols = sqlite3_column_count(s); c < cols; ++c) {
        // Reading the value makes SQLite fetch and convert it, as a real reader would. Everything
        // but text is read as a double, and NULL comes back as 0.
        if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
          (void)sqlite3_column_text(s, c);
        } else {
          (void)sqlite3_column_double(s, c);
        }
      }
    }
    // Without the reset, the binds of the next pass would be refused with SQLITE_MISUSE. It also
    // ends the statement's read transaction.
    sqlite3_reset(s);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// Runs the service in this process and measures each route in three stages: its statements
// directly on SQLite, the same route over one connection, then throughput from four clients. The
// stages follow one another so that they don't compete for the processor. It returns 0 if every
// route run met its goal, 3 if one missed it, and 1 if setup, a statement or a timed request
// failed.
int main(int argc, char** argv) {
  int trades = 100000, requests = 300;
  double seconds = 2.0;
  std::filesystem::path store_path;
  std::string only;
  int workers = 4;
  // Options come in name and value pairs. A last name without a value is ignored, and so are
  // unknown names.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--trades") trades = std::stoi(argv[i + 1]);
    if (a == "--requests") requests = std::stoi(argv[i + 1]);
    if (a == "--seconds") seconds = std::stod(argv[i + 1]);
    if (a == "--store") store_path = argv[i + 1];
    if (a == "--only") only = argv[i + 1];
    if (a == "--workers") workers = std::stoi(argv[i + 1]);
  }
  const bench::StoreFile store(store_path, "routes");

  auto pool = bench::open_sample_pool(store.path(), trades);
  if (!pool) return 1;

  api::ServerOptions options;
  options.workers = static_cast<std::size_t>(workers);
  auto server = bench::start_service(pool, options);
  if (!server) return 1;
  std::uint16_t port = server->port();
  std::string auth = "Bearer " + *auth::create_owner_token(bench::service_secret);

  sqlite3* raw = nullptr;
  // A connection of its own, opened read-only, keeps the raw timings apart from the service's pool
  // and unable to change the store.
  sqlite3_open_v2(store.path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);

  std::printf("\n| route | median ms | p99 ms | raw SQLite median ms | goal ms | req/s (4 clients) | goal met |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (const auto& rc : route_cases()) {
    if (!only.empty() && rc.name != only) continue;
    std::vector<sqlite3_stmt*> prepared;
    for (const auto& s : rc.statements) {
      sqlite3_stmt* p = nullptr;
      if (sqlite3_prepare_v2(raw, s.sql.c_str(), -1, &p, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed for %s: %s\n", rc.name.c_str(), sqlite3_errmsg(raw));
        return 1;
      }
      prepared.push_back(p);
    }
    std::vector<double> raw_ms, http_ms;
    // These untimed passes fill SQLite's page cache, so the median describes warm reads. The HTTP
    // side gets the same number of warm-up requests.
    for (int i = 0; i < 100; ++i) raw_pass_ms(raw, prepared, rc.statements);
    for (int i = 0; i < requests; ++i) raw_ms.push_back(raw_pass_ms(raw, prepared, rc.statements));
    // Statements left unfinalized would make sqlite3_close at the end fail with SQLITE_BUSY.
    for (auto* p : prepared) sqlite3_finalize(p);

    test::Connection conn(port);
    // The request text is built once, outside the timing, and the client threads below share it
    // read-only.
    std::string req = test::request_text(port, "GET", rc.target, {{"Authorization", auth}}, {});
    for (int i = 0; i < 100; ++i) {
      conn.send(req);
      conn.read_response();
    }
    for (int i = 0; i < requests; ++i) {
      auto t0 = Clock::now();
      conn.send(req);
      auto r = conn.read_response();
      // The clock stops before the reply is checked, so the check adds nothing to the latency.
      http_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!r || r->status != 200) {
        std::fprintf(stderr, "%s failed\n", rc.target.c_str());
        return 1;
      }
    }

    // Counts the replies from all four clients. The status isn't looked at here, only that a
    // response came back.
    std::atomic<long> done{0};
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        test::Connection cc(port);
        // The deadline is checked between requests, so each client finishes the one it has begun.
        // The rate still divides by the nominal seconds, which matters only when a request is long
        // beside that span.
        while (Clock::now() < until) {
          cc.send(req);
          if (cc.read_response()) ++done;
        }
      });
    }
    for (auto& t : clients) t.join();

    double raw_median = median(raw_ms);
    // A raw median of 0.4 ms gives a goal of 1.5 × 0.4 + 0.2 = 0.8 ms. The constant leaves room
    // for HTTP work on routes whose SQL takes almost no time.
    double goal = rc.fixed_goal_ms > 0 ? rc.fixed_goal_ms : 1.5 * raw_median + 0.2;
    double http_median = median(http_ms);
    bool met = http_median <= goal;
    all_met = all_met && met;
    std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.0f | %s |\n", rc.name.c_str(), http_median,
                percentile(http_ms, 0.99), raw_median, goal, static_cast<double>(done) / seconds, met ? "yes" : "NO");
    std::fflush(stdout);
  }
  sqlite3_close(raw);
  server->stop();
  return all_met ? 0 : 3;
}
