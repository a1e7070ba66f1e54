// The live socket and the position commands at their limits: close codes a peer may not send,
// events too large for the hub to keep many of, and close lists too long to pass on.
#include <gtest/gtest.h>

#include "api/routes/positions.hpp"
#include "service.hpp"
#include "support/ws_client.hpp"

namespace moonwake::test {
namespace {

class LiveLimits : public ::testing::Test {
 protected:
  Service service;
  std::string token = service.owner_token();

  std::unique_ptr<WsClient> connect() { return connect_live(service); }
};

TEST_F(LiveLimits, CloseCodesNoPeerMaySendAreAnsweredWithProtocolError) {
  struct Case {
    std::uint16_t sent, answered;
  };
  const Case cases[] = {
      {1000, 1000}, {1001, 1001}, {3000, 3000}, {4999, 4999},  // echoed
      {5000, 1002}, {65535, 1002}, {999, 1002}, {1005, 1002}, {1006, 1002}, {2999, 1002},
  };
  for (const auto& c : cases) {
    auto client = connect();
    ASSERT_TRUE(client->send_close(c.sent));
    auto frame = client->read_frame();
    ASSERT_TRUE(frame) << c.sent;
    EXPECT_EQ(frame->opcode, 0x8) << c.sent;
    ASSERT_GE(frame->payload.size(), 2u) << c.sent;
    auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(frame->payload[0]) << 8) |
                                           static_cast<unsigned char>(frame->payload[1]));
    EXPECT_EQ(code, c.answered) << c.sent;
    // One close frame and nothing after it.
    EXPECT_FALSE(client->read_frame()) << c.sent;
  }
}

TEST_F(LiveLimits, AClientBehindTheHubsByteBoundIsDropped) {
  // Few events, but large: far under the hub's count, over its bytes.
  auto stalled = std::make_unique<WsClient>(service.port());
  ASSERT_EQ(stalled->status(), 101);
  const std::string padding(2 * 1024 * 1024, 'x');
  const std::size_t events = engine::event_hub_bytes / padding.size() + 8;
  ASSERT_LT(events, engine::event_hub_capacity);
  for (std::size_t i = 0; i < events; ++i) {
    (void)service.state().events->publish(events::Heartbeat{padding + std::to_string(i)});
  }
  EXPECT_LE(service.state().events->queued_bytes(), engine::event_hub_bytes);
  EXPECT_TRUE(stalled->closed_by_peer());
  // The hub goes on for those that connect afterwards.
  auto again = connect();
  (void)service.state().events->publish(events::Heartbeat{"new"});
  EXPECT_EQ(again->next_text(), R"({"type":"Heartbeat","data":{"timestamp":"new"}})");
}

TEST_F(LiveLimits, CloseSelectedTakesAtMostAThousandTickers) {
  auto engine = service.state().events->subscribe();
  // Short tickers, so that 400,000 of them fit in a body (1.6 MB) and the count is what is refused.
  auto list = [](std::size_t n) {
    std::string body = R"({"tickers":[)";
    for (std::size_t i = 0; i < n; ++i) body += i == 0 ? "\"A\"" : ",\"A\"";
    return body + "]}";
  };
  struct Case {
    std::size_t tickers;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {1000, 200, R"({"ok":true,"data":"Close command sent for 1000 positions","error":null})"},
      {1001, 422,
       "Failed to deserialize the JSON body into the target type: tickers: invalid length 1001, expected at most 1000 "
       "tickers"},
      {400000, 422,
       "Failed to deserialize the JSON body into the target type: tickers: invalid length 400000, expected at most "
       "1000 tickers"},
  };
  for (const auto& c : cases) {
    auto r = service.post("/api/v1/positions/close-selected", list(c.tickers), token);
    EXPECT_EQ(r.status, c.status) << c.tickers;
    EXPECT_EQ(r.body, c.reply) << c.tickers;
  }
  // Only the accepted list reached the hub.
  auto first = engine.try_next();
  ASSERT_TRUE(first && std::holds_alternative<bus::PublishedPtr>(*first));
  auto& close = std::get<events::CloseSelectedPositions>(std::get<bus::PublishedPtr>(*first)->event);
  EXPECT_EQ(close.tickers.size(), api::positions::max_close_tickers);
  EXPECT_FALSE(engine.try_next());
}

}  // namespace
}  // namespace moonwake::test
