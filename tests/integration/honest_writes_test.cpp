// Writes the store refuses: the reply says so, nothing of the write is left behind, and no event
// announces a change that was not stored.
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "service.hpp"
#include "store/query.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

namespace moonwake::test {
namespace {

// Each test gets a Service and token of its own, so triggers and rows left by one do not reach the
// next. The tests share a pattern: make the store refuse, check the reply, the stored rows and the
// events, then lift the refusal and see the same write succeed.
class HonestWrites : public ::testing::Test {
 protected:
  Service service;
  // Must be declared after service: members are initialised in order of declaration, and the token
  // comes from it.
  std::string token = service.owner_token();

  // From now on the store refuses to store this key, as a full disk or a lost file would.
  void refuse(const std::string& key) {
    // Dropping the old trigger first means one key is refused at a time. In SQLite, ABORT undoes
    // the failing statement but keeps earlier ones of the same transaction, so leaving nothing
    // behind is up to the code under test. A BEFORE INSERT trigger also fires for an insert that
    // would end up updating an existing row.
    service.sql("DROP TRIGGER IF EXISTS refuse_key; CREATE TRIGGER refuse_key BEFORE INSERT ON engine_state WHEN "
                "NEW.key = '" + key + "' BEGIN SELECT RAISE(ABORT, 'refused by the store'); END;");
  }

  // Reads the whole table, so a comparison notices added, changed and missing rows alike. If the
  // query fails, the test is marked failed and the map is empty.
  std::map<std::string, std::string> stored() {
    auto conn = service.state().db->acquire();
    auto rows = store::query<std::pair<std::string, std::string>>(
        *conn, "SELECT key, value FROM engine_state", {},
        [](const store::Row& r) { return std::make_pair(r.text(0), r.text(1)); });
    EXPECT_TRUE(rows);
    return rows ? std::map<std::string, std::string>(rows->begin(), rows->end()) : std::map<std::string, std::string>{};
  }
};

TEST_F(HonestWrites, SettingsTheStoreRefusesAreFailuresThatChangeNothing) {
  // The refused key comes fourth of thirteen: three would have been stored one by one.
  const std::string config = R"({"config":{"min_edge":0.3,"max_position_size":7,"max_daily_exposure":70,)"
                             R"("kelly_fraction":0.2,"require_approval":true,"enable_yes_trading":false,)"
                             R"("daily_stop_loss":9,"min_balance_to_trade":8,"categories":{"weather_enabled":false,)"
                             R"("political_enabled":false,"nhl_enabled":false,"nba_enabled":true,"mlb_enabled":false}}})";
  struct Case {
    std::string method, target, body, refused_key, reply;
  };
  // Each case names the key to refuse and the exact reply. The last three send a single setting;
  // the first shows whether several are stored together or not at all.
  const Case cases[] = {
      {"PUT", "/api/v1/config", config, "kelly_fraction",
       R"({"ok":false,"data":null,"error":"Failed to save configuration: refused by the store"})"},
      {"PUT", "/api/v1/config/limits", R"({"max_event_exposure":80})", "max_event_exposure",
       R"({"ok":false,"data":null,"error":"Failed to save limits: refused by the store"})"},
      {"POST", "/api/v1/scanners/weather/toggle", R"({"enabled":false})", "weather_enabled",
       R"({"ok":false,"data":null,"error":"Failed to save scanner setting: refused by the store"})"},
      {"POST", "/api/v1/markets/mlb/auto-bet", R"({"enabled":true})", "auto_bet_mlb",
       R"({"ok":false,"data":null,"error":"Failed to save auto-bet setting: refused by the store"})"},
  };
  // The seeded values differ from those the cases send, so a partial write would show: min_edge
  // would change from 0.1 to 0.3 before kelly_fraction is refused.
  service.sql("INSERT INTO engine_state (key, value) VALUES ('min_edge', '0.1'), ('weather_enabled', 'true')");
  const auto before = stored();
  for (const auto& c : cases) {
    refuse(c.refused_key);
    EXPECT_EQ(service.send_json(c.method, c.target, c.body, token).body, c.reply) << c.target;
    EXPECT_EQ(stored(), before) << c.target;
  }
  // The settings the service reports must be the old ones as well, not just the rows in the table.
  EXPECT_EQ(text_at(body_of(service.get("/api/v1/config", token)), "data.min_edge"), "0.1");

  // Once the store takes them again, each write is stored whole.
  service.sql("DROP TRIGGER refuse_key");
  for (const auto& c : cases) {
    EXPECT_EQ(text_at(body_of(service.send_json(c.method, c.target, c.body, token)), "ok"), "true") << c.target;
  }
  auto after = stored();
  // Thirteen keys come from the config, and max_event_exposure and auto_bet_mlb make 15. The
  // scanner toggle adds none, because weather_enabled is already among the thirteen.
  EXPECT_EQ(after.size(), 15u);
  EXPECT_EQ(after["min_edge"], "0.3");
  EXPECT_EQ(after["max_event_exposure"], "80");
  EXPECT_EQ(after["nba_enabled"], "true");
  EXPECT_EQ(after["auto_bet_mlb"], "true");
}

TEST_F(HonestWrites, AnApprovalWhoseCountTheStoreRefusesIsNoApproval) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0d1";
  service.sql("INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, "
              "edge, confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES ('" +
              id + "', 'T', 'M', 'mlb', 'yes', 0.6, 0.5, 0.1, 0.8, 'r', 25, 0.5, 'pending', datetime('now'))");
  // The refusal hits the table of approvals and not the signal's own row, so the status change
  // itself would succeed. The test fails if the two writes are not undone together.
  service.sql("CREATE TRIGGER refuse_count BEFORE INSERT ON moonwake_approvals BEGIN SELECT RAISE(ABORT, 'refused by "
              "the store'); END;");
  auto status = [&] {
    auto conn = service.state().db->acquire();
    auto v = store::query_one<std::string>(*conn, "SELECT status FROM trade_signals WHERE id = ?", {id},
                                           [](const store::Row& r) { return r.text(0); });
    return v && *v ? **v : "<none>";
  };
  LogCapture logs;
  auto ws = std::make_unique<WsClient>(service.port());
  // Reading the greeting first proves the socket is connected, and makes the next text an event.
  ASSERT_EQ(ws->next_text(), live_greeting);

  const std::string body = R"({"signal_id":")" + id + R"(","contracts":1})";
  EXPECT_EQ(service.send_json("POST", "/api/v1/signals/approve", body, token).body,
            R"({"ok":false,"data":null,"error":"DB error: refused by the store"})");
  EXPECT_EQ(status(), "pending") << "approved without its count";
  // The same approval goes through the WebSocket, the second way to approve a signal, and must
  // leave as little behind.
  ASSERT_TRUE(ws->send_text(R"({"type":"ApproveSignal","data":)" + body + "}"));
  const std::string failed = "error Failed to approve signal " + id + ": refused by the store";
  // No reply comes over the socket for this failure, so the log shows when the command has been
  // dealt with. The loop waits up to 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && logs.count(failed) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logs.count(failed), 1u);
  // Nothing was announced before the marker.
  ASSERT_TRUE(service.state().events->publish(events::Heartbeat{"marker"}));
  EXPECT_EQ(ws->next_text(), R"({"type":"Heartbeat","data":{"timestamp":"marker"}})");
  EXPECT_EQ(status(), "pending");

  service.sql("DROP TRIGGER refuse_count");
  // The same request now succeeds, so the two refused attempts left nothing that blocks a later
  // one.
  EXPECT_EQ(service.send_json("POST", "/api/v1/signals/approve", body, token).body,
            R"({"ok":true,"data":"Signal )" + id + R"( approved","error":null})");
  EXPECT_EQ(status(), "approved");
}

TEST_F(HonestWrites, APauseOrResumeTheStoreRefusesIsAnsweredToItsSenderAlone) {
  auto sender = std::make_unique<WsClient>(service.port());
  auto other = std::make_unique<WsClient>(service.port());
  for (auto* c : {sender.get(), other.get()}) ASSERT_EQ(c->next_text(), live_greeting);
  // Listens on the bus directly, beside the two sockets, and has to subscribe before the commands
  // are sent to see anything they publish.
  auto engine = service.state().events->subscribe();
  refuse("paused");

  struct Case {
    std::string command, error;
  };
  const Case cases[] = {
      {R"({"type":"PauseEngine"})",
       R"({"type":"Error","data":{"code":"store","message":"Failed to pause the engine: refused by the store"}})"},
      {R"({"type":"ResumeEngine"})",
       R"({"type":"Error","data":{"code":"store","message":"Failed to resume the engine: refused by the store"}})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sender->send_text(c.command));
    // Waiting for each error also fixes the order: both commands have been handled by the time the
    // marker is published.
    EXPECT_EQ(sender->next_text(), c.error);
  }
  // The next thing either connection sees is a marker: no status change went out.
  ASSERT_TRUE(service.state().events->publish(events::Heartbeat{"marker"}));
  const std::string marker = R"({"type":"Heartbeat","data":{"timestamp":"marker"}})";
  EXPECT_EQ(sender->next_text(), marker);
  EXPECT_EQ(other->next_text(), marker);
  // The marker was published above, so an event is already waiting and this need not block. It
  // must be the heartbeat itself; a status change would have come first.
  auto first = engine.try_next();
  ASSERT_TRUE(first && std::holds_alternative<bus::PublishedPtr>(*first));
  EXPECT_TRUE(std::holds_alternative<events::Heartbeat>(std::get<bus::PublishedPtr>(*first)->event));
  EXPECT_EQ(stored().count("paused"), 0u);

  service.sql("DROP TRIGGER refuse_key");
  ASSERT_TRUE(sender->send_text(R"({"type":"PauseEngine"})"));
  const std::string paused = R"({"type":"EngineStatusChanged","data":{"running":false,"message":"Engine paused by user"}})";
  EXPECT_EQ(sender->next_text(), paused);
  EXPECT_EQ(other->next_text(), paused);
  // Both clients have seen the announcement by now, so the row must already be there.
  EXPECT_EQ(stored()["paused"], "true") << "announced before it was stored";
}

}  // namespace
}  // namespace moonwake::test
