// The live socket and the routes that publish on the event hub, over real sockets.
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "service.hpp"
#include "shared/log.hpp"
#include "store/engine_state.hpp"
#include "store/signals.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

namespace moonwake::test {
namespace {

// Drives a service inside the test process through real sockets and HTTP posts, then compares what
// comes out on three sides: frames on the live connections, rows in the store and lines in the
// captured log. connect() hands back a client whose greeting has already been read, so the next
// frame is the first event after it. Commands sent over a socket have no reply of their own; a
// test waits for the event they publish, or polls the log, before it looks at the store. Frames
// reach a connection in the order they were published, so the next expected frame also proves that
// nothing else came before it.
class Live : public ::testing::Test {
 protected:
  // Declared before service so that it is capturing when the service starts and is destroyed only
  // after the service has stopped.
  LogCapture logs;
  Service service;
  std::string token = service.owner_token();

  std::unique_ptr<WsClient> connect() { return connect_live(service); }
  // The values are pasted into the SQL text, so id and age must not contain quotes. age is an
  // SQLite time modifier relative to now: "-121 minutes" makes a signal just over two hours old.
  void pending_signal(const std::string& id, const std::string& age = "-1 minutes", int suggested = 2) {
    service.sql("INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, "
                "edge, confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES ('" +
                id + "', 'T', 'M', 'mlb', 'yes', 0.6, 0.5, 0.1, 0.8, 'r', " + std::to_string(suggested) +
                ", 0.5, 'pending', datetime('now', '" + age + "'))");
  }
  // The count recorded for the executor, or "<none>".
  std::string approved_count(const std::string& id) {
    auto conn = service.state().db->acquire();
    auto v = store::approved_contracts(*conn, id);
    // An error is returned as text too, so it shows up in the failed comparison and is not
    // mistaken for a missing count.
    if (!v) return "error: " + v.error().message;
    return *v ? std::to_string(**v) : "<none>";
  }
  std::string signal_status(const std::string& id) {
    auto conn = service.state().db->acquire();
    auto v = store::query_one<std::string>(*conn, "SELECT status FROM trade_signals WHERE id = ?", {id},
                                           [](const store::Row& r) { return r.text(0); });
    return v && *v ? **v : "<none>";
  }
  // Waits until the log holds the line (commands run on the workers after the frame is read).
  bool logged(const std::string& line) {
    // Waits for at least 2 seconds before giving up. A match anywhere in the captured text is
    // enough, so this tells that a line was written, not how often; logs.count is for that.
    for (int i = 0; i < 200; ++i) {
      if (logs.text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(Live, GreetingFirstThenEveryEvent) {
  auto a = connect();
  auto b = connect();
  EXPECT_TRUE(logged("info WebSocket client connected"));
  ASSERT_TRUE(service.state().events->publish(events::ScanTrigger{"weather"}));
  for (auto* c : {a.get(), b.get()}) {
    EXPECT_EQ(c->next_text(), R"({"type":"ScanTrigger","data":{"scanner":"weather"}})");
  }
}

TEST_F(Live, SubscribeFiltersNothingAndBadFramesKeepTheConnection) {
  auto c = connect();
  // Only "trades" is asked for, yet the forecast published at the end must still arrive.
  ASSERT_TRUE(c->send_text(R"({"type":"Subscribe","data":{"channels":["trades"]}})"));
  EXPECT_TRUE(logged("info Client subscribed to: [trades]"));
  ASSERT_TRUE(c->send_text("hello"));
  EXPECT_TRUE(logged("warning Invalid client event: "));
  // No log line is awaited for the binary frame. That the Unsubscribe after it is still handled
  // shows the connection survived.
  ASSERT_TRUE(c->send_binary("\x01\x02"));
  ASSERT_TRUE(c->send_text(R"({"type":"Unsubscribe","data":{"channels":["all","engine"]}})"));
  EXPECT_TRUE(logged("info Client unsubscribed from: [all, engine]"));
  WeatherForecast forecast;
  forecast.city = "Denver";
  (void)service.state().events->publish(events::ForecastUpdated{{forecast}});
  // This is the first frame after the greeting, so none of the four frames sent above was answered
  // on the socket.
  auto text = c->next_text();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"type":"ForecastUpdated","data":{"city":"Denver",)")) << *text;
}

TEST_F(Live, ApprovalFromTwoConnectionsPublishesOnce) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  pending_signal(id);
  auto a = connect();
  auto b = connect();
  const std::string approve = R"({"type":"ApproveSignal","data":{"signal_id":")" + id + R"(","contracts":3}})";
  ASSERT_TRUE(a->send_text(approve));
  // Both approvals are sent before any result is read, so either connection may win. The checks
  // below hold whichever does.
  ASSERT_TRUE(b->send_text(approve));
  const std::string updated = R"({"type":"SignalUpdated","data":{"id":")" + id + R"(","status":"approved"}})";
  EXPECT_EQ(a->next_text(), updated);
  EXPECT_EQ(b->next_text(), updated);
  EXPECT_TRUE(logged("warning Signal " + id + " not found or already resolved"));
  // The line is logged for the losing command as well, so two lines do not mean two approvals; the
  // single SignalUpdated frame and the warning tell them apart.
  EXPECT_EQ(logs.count("info Signal approved via WS: " + id + " (contracts: 3)"), 2u);
  EXPECT_EQ(signal_status(id), "approved");

  // Rejecting the approved signal changes and publishes nothing: the next frame is the marker.
  ASSERT_TRUE(a->send_text(R"({"type":"RejectSignal","data":{"signal_id":")" + id + R"("}})"));
  // Logged although the rejection changes nothing. Waiting for it keeps the marker from being
  // published before the command has been taken up.
  EXPECT_TRUE(logged("info Signal rejected via WS: " + id));
  (void)service.state().events->publish(events::Heartbeat{"marker"});
  EXPECT_EQ(a->next_text(), R"({"type":"Heartbeat","data":{"timestamp":"marker"}})");
  EXPECT_EQ(b->next_text(), R"({"type":"Heartbeat","data":{"timestamp":"marker"}})");
  EXPECT_EQ(signal_status(id), "approved");
}

TEST_F(Live, AnApprovalBuysTheCountAskedForNeverMoreThanSuggested) {
  auto c = connect();
  // contracts goes into the body as bare JSON, so "null" and "-2" arrive as null and a number, not
  // as strings.
  auto rest = [&](const std::string& id, const std::string& contracts) {
    const std::string body = R"({"signal_id":")" + id + R"(","contracts":)" + contracts + "}";
    EXPECT_EQ(service.post("/api/v1/signals/approve", body, token).body,
              R"({"ok":true,"data":"Signal )" + id + R"( approved","error":null})");
  };
  auto live = [&](const std::string& id, const std::string& contracts) {
    ASSERT_TRUE(c->send_text(R"({"type":"ApproveSignal","data":{"signal_id":")" + id + R"(","contracts":)" + contracts +
                             "}}"));
  };
  struct Case {
    std::string door, contracts, recorded;
  };
  // Every signal suggests 25.
  const Case cases[] = {
      {"rest", "1", "1"},   {"rest", "40", "25"}, {"rest", "0", "25"},    {"rest", "-2", "25"}, {"rest", "null", "25"},
      {"live", "1", "1"},   {"live", "40", "25"}, {"live", "0", "25"},    {"live", "null", "25"},
  };
  int n = 0;
  for (const auto& k : cases) {
    // Counting from 10 keeps the suffix at two digits, so the ids keep their length. The nine
    // cases end in 110 to 118, and the checks after the loop use the first of them again.
    const std::string id = "67e55044-10b1-426f-9247-bb680e5fe1" + std::to_string(10 + n++);
    pending_signal(id, "-1 minutes", 25);
    if (k.door == "rest") {
      rest(id, k.contracts);
    } else {
      live(id, k.contracts);
    }
    // The event is unchanged, and once it arrives the count is stored beside the status.
    EXPECT_EQ(c->next_text(), R"({"type":"SignalUpdated","data":{"id":")" + id + R"(","status":"approved"}})");
    EXPECT_EQ(signal_status(id), "approved");
    EXPECT_EQ(approved_count(id), k.recorded) << k.door << " " << k.contracts;
  }

  // A second approval of a decided signal records nothing, from either door.
  const std::string first = "67e55044-10b1-426f-9247-bb680e5fe110";
  // The first case recorded 1. The repeats ask for 7 here and 8 over the socket, so an overwrite
  // would show, and also which door let it through.
  EXPECT_EQ(service.post("/api/v1/signals/approve", R"({"signal_id":")" + first + R"(","contracts":7})", token).body,
            R"({"ok":false,"data":null,"error":"Signal not found or already resolved"})");
  live(first, "8");
  // The socket command gives no reply, so its warning is awaited before the count is read.
  EXPECT_TRUE(logged("warning Signal " + first + " not found or already resolved"));
  EXPECT_EQ(approved_count(first), "1");
  const std::string rejected = "67e55044-10b1-426f-9247-bb680e5fe199";
  pending_signal(rejected, "-1 minutes", 25);
  ASSERT_TRUE(c->send_text(R"({"type":"RejectSignal","data":{"signal_id":")" + rejected + R"("}})"));
  // Being the next frame after the loop's last event, it also shows that the two repeated
  // approvals published nothing.
  EXPECT_EQ(c->next_text(), R"({"type":"SignalUpdated","data":{"id":")" + rejected + R"(","status":"rejected"}})");
  EXPECT_EQ(service.post("/api/v1/signals/approve", R"({"signal_id":")" + rejected + R"(","contracts":3})", token).body,
            R"({"ok":false,"data":null,"error":"Signal not found or already resolved"})");
  EXPECT_EQ(approved_count(rejected), "<none>");
}

TEST_F(Live, PauseResumeAndScanNotifications) {
  auto c = connect();
  auto other = connect();
  // A receiver of the test's own, subscribed before the first command so that it holds every event
  // the commands publish.
  auto engine = service.state().events->subscribe();
  ASSERT_TRUE(c->send_text(R"({"type":"PauseEngine"})"));
  const std::string paused = R"({"type":"EngineStatusChanged","data":{"running":false,"message":"Engine paused by user"}})";
  EXPECT_EQ(c->next_text(), paused);
  EXPECT_EQ(other->next_text(), paused);
  EXPECT_TRUE(logged("info Engine pause requested via WS"));
  {
    auto conn = service.state().db->acquire();
    // The frame may arrive before the row is written, so the stored flag is polled, for about a
    // second at most.
    for (int i = 0; i < 100 && store::state_value(*conn, "paused") != "true"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(store::state_value(*conn, "paused"), "true");
  }
  // Commands are also accepted as an array of name and data, not just as an object with "type".
  ASSERT_TRUE(c->send_text(R"(["ResumeEngine",null])"));
  EXPECT_EQ(c->next_text(), R"({"type":"EngineStatusChanged","data":{"running":true,"message":"Engine resumed by user"}})");

  // Without a category the scan is announced as Weather; the next command shows a given one,
  // "nhl", appearing as "Nhl".
  ASSERT_TRUE(c->send_text(R"({"type":"TriggerScan","data":{}})"));
  EXPECT_EQ(c->next_text(),
            R"({"type":"Notification","data":{"level":"info","title":"Scan Triggered","body":"Manual Weather scan started"}})");
  ASSERT_TRUE(c->send_text(R"({"type":"TriggerScan","data":{"category":"nhl"}})"));
  EXPECT_EQ(c->next_text(),
            R"({"type":"Notification","data":{"level":"info","title":"Scan Triggered","body":"Manual Nhl scan started"}})");
  // The engine's view of the hub: no ScanTrigger among what was published.
  int seen = 0;
  // try_next does not wait. It need not, because the last notification has already been read from
  // the socket and so everything was published before it.
  while (auto next = engine.try_next()) {
    ASSERT_TRUE(std::holds_alternative<bus::PublishedPtr>(*next));
    EXPECT_FALSE(std::holds_alternative<events::ScanTrigger>(std::get<bus::PublishedPtr>(*next)->event));
    ++seen;
  }
  // One for the pause, one for the resume and two scan notifications.
  EXPECT_EQ(seen, 4);
}

TEST_F(Live, AStalledClientIsDroppedAndReconnectsToAGreeting) {
  // Built directly and not through connect(), so even its greeting stays unread and the socket
  // buffers begin to fill at once.
  auto stalled = std::make_unique<WsClient>(service.port());
  ASSERT_EQ(stalled->status(), 101);
  auto healthy = connect();
  // Large enough events that the socket buffers fill and the stalled client falls behind the hub.
  const std::string padding(16 * 1024, 'x');
  // More than twice the hub's event capacity, so the client that reads nothing falls behind even
  // after the socket buffers have taken their share.
  for (std::size_t i = 0; i <= 2 * engine::event_hub_capacity; ++i) {
    (void)service.state().events->publish(events::Heartbeat{padding + std::to_string(i)});
    // The healthy client keeps up; the stalled one reads nothing.
    ASSERT_TRUE(healthy->next_text());
  }
  EXPECT_TRUE(stalled->closed_by_peer());
  EXPECT_TRUE(logged("info WebSocket client disconnected"));
  auto again = connect();
  (void)service.state().events->publish(events::Heartbeat{"new"});
  // The new connection starts with what is published after it joined; none of the padded events is
  // replayed.
  EXPECT_EQ(again->next_text(), R"({"type":"Heartbeat","data":{"timestamp":"new"}})");
}

TEST_F(Live, ClosingLogsOnceAndOriginsAreChecked) {
  {
    auto c = connect();
  }
  EXPECT_TRUE(logged("info WebSocket client disconnected"));
  // Leaves time for a second disconnect line to appear; the count right after the first one could
  // miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(logs.count("WebSocket client disconnected"), 1u);

  WsClient evil(service.port(), {{"Origin", "http://evil.example"}});
  EXPECT_EQ(evil.status(), 403);
  WsClient app(service.port(), {{"Origin", "app://moonwake"}});
  // The fixture's server allows no origins of its own; a browser page of ours is configured by the host.
  EXPECT_EQ(app.status(), 403);
  // A plain GET without the upgrade headers is told to upgrade.
  EXPECT_EQ(service.get("/ws").status, 426);
}

TEST_F(Live, OversizedFramesCloseTheConnection) {
  auto c = connect();
  // 102,400 bytes in one message. Short invalid text only earns a warning and keeps the
  // connection, whereas size ends it.
  ASSERT_TRUE(c->send_text(std::string(100 * 1024, 'x')));
  EXPECT_TRUE(c->closed_by_peer());
}

// Routes that publish.

TEST_F(Live, SignalRoutes) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c1";
  // Too old to be listed, but still pending: the first case below approves it all the same.
  pending_signal(id, "-121 minutes");
  pending_signal("67e55044-10b1-426f-9247-bb680e5fe0c2", "-5 minutes");
  auto c = connect();
  auto list = body_of(service.get("/api/v1/signals", token));
  ASSERT_EQ(count_at(list, "data"), 1);  // the 2 h 1 min old one is not listed

  struct Case {
    std::string route, body, reply;
  };
  // The cases run in order on the same rows. The first approves the signal, so the second and
  // third find it resolved. Extra fields such as "price" and "note" are ignored, contracts may be
  // left out, and an id that is no UUID gets the same answer as an unknown one.
  const Case cases[] = {
      {"/api/v1/signals/approve", R"({"signal_id":")" + id + R"(","contracts":2,"price":0.4,"note":"x"})",
       R"({"ok":true,"data":"Signal )" + id + R"( approved","error":null})"},
      {"/api/v1/signals/approve", R"({"signal_id":")" + id + R"("})",
       R"({"ok":false,"data":null,"error":"Signal not found or already resolved"})"},
      {"/api/v1/signals/reject", R"({"signal_id":")" + id + R"(","reason":null})",
       R"({"ok":false,"data":null,"error":"Signal not found or already resolved"})"},
      {"/api/v1/signals/approve", R"({"signal_id":"no-such-signal"})",
       R"({"ok":false,"data":null,"error":"Signal not found or already resolved"})"},
      {"/api/v1/signals/reject", R"({"signal_id":"67e55044-10b1-426f-9247-bb680e5fe0c2"})",
       R"({"ok":true,"data":null,"error":null})"},
  };
  for (const auto& c2 : cases) EXPECT_EQ(service.post(c2.route, c2.body, token).body, c2.reply) << c2.body;
  // Five posts, two events: the refused ones published nothing before or between these frames.
  EXPECT_EQ(c->next_text(), R"({"type":"SignalUpdated","data":{"id":")" + id + R"(","status":"approved"}})");
  EXPECT_EQ(c->next_text(),
            R"({"type":"SignalUpdated","data":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c2","status":"rejected"}})");
  // A missing signal_id is a malformed body and gets 422, unlike an unknown id, which gets a
  // normal reply with ok false.
  EXPECT_EQ(service.post("/api/v1/signals/approve", "{}", token).status, 422);

  auto after = body_of(service.get("/api/v1/signals", token));
  EXPECT_EQ(count_at(after, "data"), 0);
}

TEST_F(Live, PositionCommands) {
  // Nobody is connected yet, so the hub has no receiver and the route reports that instead of
  // claiming success.
  EXPECT_EQ(service.post("/api/v1/positions/close-all", "", token).body,
            R"({"ok":false,"data":null,"error":"Failed to send close command: channel closed"})");
  auto c = connect();
  EXPECT_EQ(service.post("/api/v1/positions/close-all", "", token).body,
            R"({"ok":true,"data":"Close-all command sent to engine. Positions will be sold at market.","error":null})");
  EXPECT_EQ(c->next_text(), R"({"type":"CloseAllPositions"})");
  EXPECT_EQ(service.post("/api/v1/positions/close-selected", R"({"tickers":[]})", token).body,
            R"({"ok":false,"data":null,"error":"No tickers provided"})");
  // Duplicates are neither merged nor refused: A, A, B counts as 3 and is passed on in that order.
  EXPECT_EQ(service.post("/api/v1/positions/close-selected", R"({"tickers":["A","A","B"]})", token).body,
            R"({"ok":true,"data":"Close command sent for 3 positions","error":null})");
  // The empty list before it published nothing, or its event would be read here first.
  EXPECT_EQ(c->next_text(), R"({"type":"CloseSelectedPositions","data":{"tickers":["A","A","B"]}})");
  EXPECT_EQ(service.post("/api/v1/positions/close-selected", R"({"ticker":"A"})", token).status, 422);
  // The one receiver is this test's own connection.
  EXPECT_TRUE(logged("info CloseSelectedPositions (3 tickers) sent to 1 receivers"));
}

TEST_F(Live, ScannersAndScanTrigger) {
  auto status = [&] { return text_at(body_of(service.get("/api/v1/scanners/status", token)), "data.scanners"); };
  // With nothing stored yet, scanners count as enabled and have no last run. nhl is not in the
  // list, although it can be toggled below.
  EXPECT_EQ(status(), R"([{"name":"weather","enabled":true,"last_run":null},{"name":"political","enabled":true,)"
                      R"("last_run":null},{"name":"mlb","enabled":true,"last_run":null}])");
  struct Case {
    std::string route, body, reply;
  };
  // Names are matched with their case, so "Weather" is unknown. nhl is a valid scanner to toggle
  // but not a category for auto-bet. The last case must run before anyone connects, since it
  // expects no listeners.
  const Case cases[] = {
      {"/api/v1/scanners/weather/toggle", R"({"enabled":false})",
       R"({"ok":true,"data":{"name":"weather","enabled":false},"error":null})"},
      {"/api/v1/scanners/nhl/toggle", R"({"enabled":false})",
       R"({"ok":true,"data":{"name":"nhl","enabled":false},"error":null})"},
      {"/api/v1/scanners/Weather/toggle", R"({"enabled":true})",
       R"({"ok":false,"data":null,"error":"Unknown scanner: Weather"})"},
      {"/api/v1/markets/weather/auto-bet", R"({"enabled":true})",
       R"({"ok":true,"data":{"category":"weather","auto_bet":true},"error":null})"},
      {"/api/v1/markets/nhl/auto-bet", R"({"enabled":true})",
       R"({"ok":false,"data":null,"error":"Unknown category: nhl"})"},
      {"/api/v1/scan/trigger", R"({"scanner":"nba"})",
       R"({"ok":false,"data":null,"error":"Unknown scanner 'nba'. Valid: [\"all\", \"weather\", \"political\", \"nhl\", \"mlb\"]"})"},
      {"/api/v1/scan/trigger", "{}", R"({"ok":false,"data":null,"error":"No active listeners for scan events"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(service.post(c.route, c.body, token).body, c.reply) << c.route;
  EXPECT_EQ(service.post("/api/v1/scanners/weather/toggle", "{}", token).status, 422);
  // Shows how stored text is read: 'True' is not "true", so political turns from enabled to
  // disabled.
  service.sql("INSERT OR REPLACE INTO engine_state (key, value) VALUES ('political_enabled', 'True'), "
              "('mlb_last_run', '2026-12-15 03:00:00')");
  EXPECT_EQ(status(), R"([{"name":"weather","enabled":false,"last_run":null},{"name":"political","enabled":false,)"
                      R"("last_run":null},{"name":"mlb","enabled":true,"last_run":"2026-12-15 03:00:00"}])");
  auto conn = service.state().db->acquire();
  EXPECT_EQ(store::state_value(*conn, "auto_bet_weather"), "true");
  // The nhl toggle is stored even though the status list does not show it.
  EXPECT_EQ(store::state_value(*conn, "nhl_enabled"), "false");

  auto c = connect();
  EXPECT_EQ(service.post("/api/v1/scan/trigger", "{}", token).body,
            R"({"ok":true,"data":{"message":"Scan triggered for 'all'","scanner":"all"},"error":null})");
  EXPECT_EQ(c->next_text(), R"({"type":"ScanTrigger","data":{"scanner":"all"}})");
  // An explicit null means the same as a missing scanner: all of them.
  EXPECT_EQ(service.post("/api/v1/scan/trigger", R"({"scanner":null})", token).body,
            R"({"ok":true,"data":{"message":"Scan triggered for 'all'","scanner":"all"},"error":null})");
}

}  // namespace
}  // namespace moonwake::test
