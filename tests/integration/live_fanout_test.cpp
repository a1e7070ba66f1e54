// Bursts of events on the live socket: a connection's waiting events leave in gathered writes,
// and the control frames Beast sends on its own must still fall between whole frames.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service.hpp"
#include "support/http_client.hpp"

namespace moonwake::test {
namespace {

// A client that sees every frame as it arrives: its flags, and control frames between fragments.
class FrameClient {
 public:
  struct Frame {
    bool fin;
    int rsv;
    bool masked;
    int opcode;
    std::string payload;
  };

  explicit FrameClient(std::uint16_t port) : conn_(port) {
    conn_.send(request_text(port, "GET", "/ws",
                            {{"Upgrade", "websocket"},
                             {"Connection", "Upgrade"},
                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                             {"Sec-WebSocket-Version", "13"}},
                            {}));
    auto r = conn_.read_response();
    status_ = r ? r->status : 0;
  }
  int status() const { return status_; }

  // Sends one masked frame, as a client must.
  bool send(int opcode, const std::string& payload) {
    std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x0F, 0x1E, 0x2D, 0x3C};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return conn_.send(frame);
  }

  std::optional<Frame> read() {
    auto head = conn_.read_bytes(2);
    if (!head) return std::nullopt;
    auto b0 = static_cast<unsigned char>((*head)[0]), b1 = static_cast<unsigned char>((*head)[1]);
    Frame f{(b0 & 0x80) != 0, (b0 >> 4) & 0x7, (b1 & 0x80) != 0, b0 & 0x0F, {}};
    std::uint64_t length = b1 & 0x7F;
    if (length >= 126) {
      auto ext = conn_.read_bytes(length == 126 ? 2 : 8);
      if (!ext) return std::nullopt;
      length = 0;
      for (unsigned char c : *ext) length = (length << 8) | c;
    }
    if (f.masked && !conn_.read_bytes(4)) return std::nullopt;
    auto payload = conn_.read_bytes(length);
    if (!payload) return std::nullopt;
    f.payload = std::move(*payload);
    return f;
  }

 private:
  Connection conn_;
  int status_ = 0;
};

// Messages put together from their fragments, the control frames between them, and the first
// frame that breaks the protocol's rules for a server.
struct Stream {
  std::vector<std::string> messages;
  std::vector<std::string> pongs;
  std::optional<std::string> close;  // the close frame's payload
  bool data_after_close = false;
  std::string fault;
  std::optional<std::string> partial;

  void take(const FrameClient::Frame& f) {
    if (!fault.empty()) return;
    if (f.rsv != 0 || f.masked) fault = "reserved bits or mask set";
    bool control = f.opcode >= 0x8;
    if (control && (!f.fin || f.payload.size() > 125)) fault = "bad control frame";
    if (!control && close) data_after_close = true;
    switch (f.opcode) {
      case 0x1:
        if (partial) fault = "text frame inside a fragmented message";
        partial = f.payload;
        break;
      case 0x0:
        if (!partial) fault = "continuation outside a message";
        else *partial += f.payload;
        break;
      case 0x8: close = f.payload; return;
      case 0xA: pongs.push_back(f.payload); return;
      case 0x9: return;
      default: fault = "opcode " + std::to_string(f.opcode); return;
    }
    if (f.fin && partial) {
      messages.push_back(std::move(*partial));
      partial.reset();
    }
  }
};

std::string heartbeat(const std::string& stamp) { return R"({"type":"Heartbeat","data":{"timestamp":")" + stamp + "\"}}"; }

// Stamps of mixed sizes: one-frame events, events copied beside their header or referenced in
// place, and events in several fragments.
std::string stamp(std::size_t i) {
  static const std::size_t sizes[] = {8, 300, 900, 4090, 4200, 20000, 70000};
  std::string s = std::to_string(i) + ":";
  s.resize(sizes[i % std::size(sizes)], static_cast<char>('a' + i % 26));
  return s;
}

class LiveFanout : public ::testing::Test {
 protected:
  Service service;

  std::unique_ptr<FrameClient> connect() {
    auto c = std::make_unique<FrameClient>(service.port());
    EXPECT_EQ(c->status(), 101);
    return c;
  }
  void publish(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) ASSERT_TRUE(service.state().events->publish(events::Heartbeat{stamp(i)}));
  }
  static std::vector<std::string> expected(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(heartbeat(stamp(i)));
    return out;
  }
};

TEST_F(LiveFanout, BurstsArriveCompleteAndInOrderOnEveryConnection) {
  std::vector<std::unique_ptr<FrameClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect());
  while (service.state().events->receiver_count() < clients.size()) std::this_thread::yield();
  const std::size_t count = 700;  // within the hub's capacity: nobody lags while nobody reads
  publish(0, count);
  for (auto& c : clients) {
    Stream got;
    while (got.messages.size() < count + 1 && got.fault.empty()) {
      auto f = c->read();
      ASSERT_TRUE(f) << "after " << got.messages.size() << " messages";
      got.take(*f);
    }
    EXPECT_EQ(got.fault, "");
    ASSERT_EQ(got.messages.size(), count + 1);
    EXPECT_EQ(got.messages.front().find(R"({"type":"Connected")"), 0u);
    got.messages.erase(got.messages.begin());
    EXPECT_EQ(got.messages, expected(count));
  }
}

TEST_F(LiveFanout, PingsDuringABurstAreAnsweredBetweenWholeFrames) {
  auto c = connect();
  while (service.state().events->receiver_count() < 1) std::this_thread::yield();
  const std::size_t count = 900;
  publish(0, count);
  Stream got;
  std::vector<std::string> pings;
  // The client stops now and then, so the socket fills and the pongs meet a write in progress.
  for (std::size_t frames = 0; got.messages.size() < count + 1 && got.fault.empty(); ++frames) {
    if (frames % 7 == 0) {
      pings.push_back("ping " + std::to_string(pings.size()));
      ASSERT_TRUE(c->send(0x9, pings.back()));
    }
    if (frames % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto f = c->read();
    ASSERT_TRUE(f) << "after " << got.messages.size() << " messages";
    got.take(*f);
  }
  while (got.pongs.size() < pings.size() && got.fault.empty()) {
    auto f = c->read();
    ASSERT_TRUE(f);
    got.take(*f);
  }
  EXPECT_EQ(got.fault, "");
  EXPECT_EQ(got.pongs, pings);
  ASSERT_EQ(got.messages.size(), count + 1);
  got.messages.erase(got.messages.begin());
  EXPECT_EQ(got.messages, expected(count));
}

TEST_F(LiveFanout, ACloseDuringABurstIsTheLastFrame) {
  auto c = connect();
  while (service.state().events->receiver_count() < 1) std::this_thread::yield();
  const std::size_t count = 600;
  publish(0, count);
  ASSERT_TRUE(c->send(0x8, std::string{0x03, static_cast<char>(0xE8)}));  // 1000
  Stream got;
  while (auto f = c->read()) got.take(*f);
  EXPECT_EQ(got.fault, "");
  ASSERT_TRUE(got.close);
  EXPECT_EQ(*got.close, (std::string{0x03, static_cast<char>(0xE8)}));
  EXPECT_FALSE(got.data_after_close);
  EXPECT_FALSE(got.partial);
  // Whatever was sent before the close is whole and in order.
  ASSERT_GE(got.messages.size(), 1u);
  got.messages.erase(got.messages.begin());
  auto all = expected(count);
  ASSERT_LE(got.messages.size(), all.size());
  EXPECT_TRUE(std::equal(got.messages.begin(), got.messages.end(), all.begin()));
}

}  // namespace
}  // namespace moonwake::test
