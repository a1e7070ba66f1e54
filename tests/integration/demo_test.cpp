// Demo mode through the real routes: every screen's data is there, and the engine trades on its
// paper exchange — it makes signals, executes an approval and answers the commands.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/demo/kit.hpp"
#include "engine/host.hpp"
#include "store/query.hpp"
#include "service.hpp"
#include "support/ws_client.hpp"

namespace moonwake::test {
namespace {

class Demo : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("moonwake-demo-" + std::to_string(::getpid()));
  std::unique_ptr<engine::Host> host;
  std::string token;

  void SetUp() override {
    std::filesystem::create_directories(dir);
    engine::EngineConfig config;
    config.jwt_secret = test_secret;
    config.database = dir / "demo.db";
    config.port = 0;
    auto started = engine::Host::start(config, {true, 42, 0, engine::demo::kit()});
    ASSERT_TRUE(started) << started.error().message;
    host = std::move(*started);
    token = *auth::create_owner_token(test_secret);
  }
  void TearDown() override {
    host.reset();
    std::filesystem::remove_all(dir);
  }
  // Polls a route until `ready` holds, for up to ten seconds (or `seconds`); answers the last reply.
  json::Value wait_for(const std::string& route, const std::function<bool(const json::Value&)>& ready,
                       int seconds = 10) {
    json::Value v;
    for (int i = 0; i < seconds * 20; ++i) {
      v = get(route);
      if (ready(v)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return v;
  }
  // A value of the store, read as the test sees it.
  double store_number(const std::string& sql) {
    auto pool = store::Pool::open((dir / "demo.db").string(), 1);
    EXPECT_TRUE(pool);
    auto v = store::query_one<double>(*(*pool)->acquire(), sql, {}, [](const store::Row& r) { return r.real(0); });
    return v && *v ? **v : -1;
  }
  // What the deposit and the store's trades leave: the settled results, less what the open trades cost.
  double history_leaves() {
    return store_number(
        "SELECT 1000 + COALESCE(SUM(CASE WHEN status = 'settled' THEN pnl END), 0) - COALESCE(SUM(CASE WHEN status = "
        "'executed' THEN cost END), 0) FROM trades");
  }
  bool balance_agrees(const json::Value& dashboard) {
    double shown = std::stod(text_at(dashboard, "data.portfolio.balance"));
    return std::abs(shown - history_leaves()) < 0.005;
  }
  json::Value get(const std::string& route) {
    auto r = request(host->port(), "GET", "/api/v1/" + route, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, 200) << route;
    auto v = body_of(r);
    EXPECT_EQ(text_at(v, "ok"), "true") << route << ": " << r.body;
    return v;
  }
};

TEST_F(Demo, EveryRouteAnswersWithData) {
  // The account is the paper exchange's, started with what the sample history left, and the
  // sample scanners' first signals come at once.
  auto dashboard = wait_for("dashboard", [&](const json::Value& v) {
    return balance_agrees(v) && count_at(v, "data.active_signals") > 0;
  });
  EXPECT_TRUE(balance_agrees(dashboard)) << text_at(dashboard, "data.portfolio.balance") << " against "
                                         << history_leaves();
  EXPECT_GT(count_at(dashboard, "data.daily_stats"), 0);
  EXPECT_GT(count_at(dashboard, "data.recent_trades"), 0);
  EXPECT_GT(count_at(dashboard, "data.active_signals"), 0);
  EXPECT_GT(count_at(get("stats/daily"), "data"), 5);
  // A tenth of the $1,000 account may be at stake in one event.
  EXPECT_EQ(text_at(get("config/limits"), "data.max_event_exposure"), "100.0");
  EXPECT_GT(count_at(get("signals"), "data"), 0);
  EXPECT_GT(count_at(get("trades"), "data.trades"), 0);
  EXPECT_GT(count_at(get("markets"), "data.markets"), 0);
  EXPECT_GT(count_at(get("markets/nhl"), "data.markets"), 0);
  EXPECT_GT(count_at(get("markets/political"), "data.sentiments"), 2);
  EXPECT_GT(count_at(get("markets/political"), "data.recent_posts"), 0);

  auto mlb = get("mlb/dashboard");
  EXPECT_GT(count_at(mlb, "data.games_today"), 0);
  EXPECT_GT(count_at(mlb, "data.bullpen_summaries"), 0);
  EXPECT_GT(count_at(mlb, "data.bullpen_summaries[0].pitchers"), 0);

  EXPECT_NE(text_at(get("scanners/status"), "data.scanners[0].last_run"), "null");
}

// The weather the demo shows is the engine's own: the NOAA history loaded from the stand-in of
// the climate service, and a scan of the paper world's weather markets over the stand-ins of the
// forecast services, with the climatology among its sources.
TEST_F(Demo, TheWeatherScreensShowWhatTheEngineComputed) {
  auto status = wait_for("noaa/status", [](const json::Value& v) {
    return text_at(v, "data.overall.status") == "complete";
  }, 90);
  ASSERT_EQ(text_at(status, "data.overall.status"), "complete") << text_at(status, "data");
  EXPECT_EQ(count_at(status, "data.stations"), 8);
  auto summary = get("noaa/summary");
  EXPECT_EQ(text_at(summary, "data.cities_with_data"), "8");
  EXPECT_EQ(text_at(summary, "data.configured_cities"), "20");
  EXPECT_EQ(text_at(summary, "data.date_range.first"), "1990-01-01");
  EXPECT_EQ(text_at(get("noaa/climatology/nyc"), "data.total_days"), "366");
  EXPECT_NE(text_at(get("noaa/today/chi"), "data.avg_high"), "<absent>");

  // A scan after the history is in names the climatology among its sources.
  auto with_history = [](const json::Value& v) {
    const json::Value* cities = at(v, "data.cities");
    if (!cities || cities->items.empty()) return false;
    for (const auto& city : cities->items) {
      const json::Value* sources = city.find("forecast") ? city.find("forecast")->find("sources") : nullptr;
      if (!sources) return false;
      bool history = false;
      for (const auto& s : sources->items) history = history || s.find("name")->string.starts_with("NOAA-Historical");
      if (!history) return false;
    }
    return true;
  };
  auto analysis = wait_for("weather/analysis", with_history, 90);
  ASSERT_TRUE(with_history(analysis)) << text_at(analysis, "data");
  EXPECT_TRUE(text_at(analysis, "data.scanned_at").ends_with("Z"));
  const std::set<std::string> names = {"Signal", "SkipNoThreshold", "SkipNoPrice", "SkipPriceBand", "SkipLowVolume",
                                       "SkipNoEdge", "SkipEdgeTooSmall", "SkipMaxSignals"};
  std::int64_t markets = 0;
  for (const auto& city : at(analysis, "data.cities")->items) {
    EXPECT_EQ(city.find("error"), nullptr) << city.find("error")->string;
    EXPECT_GE(city.find("forecast")->find("source_count")->uint_value, 6u);
    for (const auto& market : city.find("markets")->items) {
      ++markets;
      EXPECT_EQ(names.count(market.find("decision")->string), 1u) << market.find("decision")->string;
      EXPECT_FALSE(market.find("reason")->string.empty());
    }
  }
  EXPECT_EQ(text_at(analysis, "data.total_markets_scanned"), std::to_string(markets));
  EXPECT_GT(count_at(get("markets/weather"), "data.forecasts"), 0);
}

TEST_F(Demo, AnApprovalIsFollowedByItsTradeOnThePaperExchange) {
  // A signal of the engine's own: the sample history's pending signals name markets the paper
  // exchange does not list, and they expire.
  std::string id;
  std::string ticker;
  wait_for("signals", [&](const json::Value& v) {
    for (const auto& s : at(v, "data")->items) {
      if (s.find("status")->string == "pending" && s.find("reasoning")->string.starts_with("Sample model")) {
        id = s.find("id")->string;
        ticker = s.find("ticker")->string;
      }
    }
    return !id.empty();
  });
  ASSERT_FALSE(id.empty());
  WsClient live(host->port());
  ASSERT_EQ(live.status(), 101);
  auto approve = request(host->port(), "POST", "/api/v1/signals/approve",
                         {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                         R"({"signal_id":")" + id + R"("})");
  EXPECT_EQ(text_at(body_of(approve), "ok"), "true");
  bool executed = false;
  // Among everything else a starting demo announces (its first scans, signals, expiries).
  for (int i = 0; i < 400 && !executed; ++i) {
    auto frame = live.next_text();
    ASSERT_TRUE(frame);
    auto event = json::parse(*frame);
    ASSERT_TRUE(event);
    executed = text_at(*event, "type") == "TradeExecuted" && text_at(*event, "data.signal_id") == id;
  }
  ASSERT_TRUE(executed);
  // The next reconciliation brings the position from the exchange.
  auto portfolio = wait_for("portfolio", [](const json::Value& v) { return count_at(v, "data.open_positions") > 0; });
  EXPECT_EQ(text_at(portfolio, "data.open_positions[0].ticker"), ticker);

  // Closing everything sells it back on the paper exchange.
  auto close = request(host->port(), "POST", "/api/v1/positions/close-all",
                       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, "");
  EXPECT_EQ(text_at(body_of(close), "ok"), "true");
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {
    auto frame = live.next_text();
    ASSERT_TRUE(frame);
    auto event = json::parse(*frame);
    closed = text_at(*event, "type") == "PositionClosed" && text_at(*event, "data.ticker") == ticker;
  }
  EXPECT_TRUE(closed);
  portfolio = wait_for("portfolio", [](const json::Value& v) { return count_at(v, "data.open_positions") == 0; });
  EXPECT_EQ(count_at(portfolio, "data.open_positions"), 0);
}

TEST_F(Demo, AStoreWithDataIsLeftAsItIs) {
  auto before = text_at(get("trades?limit=1"), "data.total");
  host.reset();
  engine::EngineConfig config;
  config.jwt_secret = test_secret;
  config.database = dir / "demo.db";
  config.port = 0;
  auto again = engine::Host::start(config, {true, 7, 0, engine::demo::kit()});
  ASSERT_TRUE(again);
  host = std::move(*again);
  EXPECT_EQ(text_at(get("trades?limit=1"), "data.total"), before);
}

}  // namespace
}  // namespace moonwake::test

namespace moonwake::test {
namespace {

TEST_F(Demo, AScanTriggerIsAnswered) {
  WsClient live(host->port());
  ASSERT_EQ(live.status(), 101);
  auto post = [&](const std::string& route, const std::string& body) {
    return request(host->port(), "POST", "/api/v1/" + route,
                   {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body);
  };
  EXPECT_EQ(text_at(body_of(post("scan/trigger", R"({"scanner":"weather"})")), "ok"), "true");
  std::set<std::string> seen;
  for (int i = 0; i < 60 && seen.size() < 2; ++i) {
    auto frame = live.next_text();
    ASSERT_TRUE(frame);
    auto event = json::parse(*frame);
    std::string type = text_at(*event, "type");
    if (type == "ScanCompleted" && text_at(*event, "data.category") == "weather") seen.insert(type);
    if (type == "Notification" && text_at(*event, "data.title") == "Scan Complete") seen.insert(type);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"ScanCompleted", "Notification"}));
}

}  // namespace
}  // namespace moonwake::test

namespace moonwake::test {
namespace {

// Stopped and started again, demo mode keeps its paper account beside the store: every order the
// paper exchange filled is a trade of its own market, before and after each restart, and what the
// store holds open is what the exchange holds.
TEST_F(Demo, RestartsKeepEveryOrderAsATradeAndTheStoreEqualToTheExchange) {
  std::set<std::string> approved;
  auto approve_one = [&] {
    std::string id;
    wait_for("signals", [&](const json::Value& v) {
      for (const auto& s : at(v, "data")->items) {
        std::string sid = s.find("id")->string;
        if (s.find("status")->string == "pending" && s.find("reasoning")->string.starts_with("Sample model") &&
            !approved.contains(sid)) {
          id = sid;
        }
      }
      return !id.empty();
    });
    ASSERT_FALSE(id.empty());
    approved.insert(id);
    auto r = request(host->port(), "POST", "/api/v1/signals/approve",
                     {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                     R"({"signal_id":")" + id + R"(","contracts":3})");
    EXPECT_EQ(text_at(body_of(r), "ok"), "true");
    // Executed: its trade is recorded.
    bool traded = false;
    wait_for("trades?limit=50", [&](const json::Value& v) {
      for (const auto& t : at(v, "data.trades")->items) {
        const json::Value* sid = t.find("signal_id");
        if (sid && sid->kind == json::Value::Kind::String && sid->string == id) traded = true;
      }
      return traded;
    });
    ASSERT_TRUE(traded) << "signal " << id;
  };
  auto restart = [&](std::uint64_t seed) {
    // The signals of this run name its markets; the next run's are the ones to approve.
    auto signals = get("signals");
    for (const auto& sig : at(signals, "data")->items) approved.insert(sig.find("id")->string);
    host.reset();
    engine::EngineConfig config;
    config.jwt_secret = test_secret;
    config.database = dir / "demo.db";
    config.port = 0;
    auto again = engine::Host::start(config, {true, seed, 0, engine::demo::kit()});
    ASSERT_TRUE(again) << again.error().message;
    host = std::move(*again);
  };
  for (std::uint64_t run = 0; run < 3; ++run) {
    ASSERT_NO_FATAL_FAILURE(approve_one());
    restart(100 + run);
  }
  ASSERT_NO_FATAL_FAILURE(approve_one());

  // The paper account as kept in its file, read against the store.
  std::ifstream in(dir / "paper-account.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto account = json::parse(text);
  ASSERT_TRUE(account) << text.substr(0, 200);
  auto pool = store::Pool::open((dir / "demo.db").string(), 1);
  ASSERT_TRUE(pool);
  auto conn = (*pool)->acquire();
  std::size_t filled = 0;
  for (const auto& order : at(*account, "orders")->items) {
    if (order.find("fill_count_fp")->string == "0.00") continue;
    ++filled;
    std::string order_id = order.find("order_id")->string;
    auto trades = store::query_one<std::int64_t>(
        *conn, "SELECT COUNT(*) FROM trades WHERE kalshi_order_id = ? AND ticker = ?",
        {order_id, order.find("ticker")->string}, [](const store::Row& r) { return r.int64(0); });
    ASSERT_TRUE(trades);
    EXPECT_GE(trades->value_or(0), 1) << "order " << order_id << " has no trade";
  }
  EXPECT_GE(filled, 4u) << text.substr(0, 3000);
  // Open trades per market hold what the account's positions hold.
  for (const auto& p : at(*account, "positions")->items) {
    auto count = std::stod(p.find("count")->string);
    auto held = store::query_one<double>(
        *conn,
        "SELECT COALESCE(SUM(CASE side WHEN 'yes' THEN count ELSE -count END), 0) FROM trades WHERE ticker = ? AND "
        "status = 'executed'",
        {p.find("ticker")->string}, [](const store::Row& r) { return r.real(0); });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->value_or(0), count) << p.find("ticker")->string;
  }
}

}  // namespace
}  // namespace moonwake::test
