// Server frames written by the session's own writer: byte-exact against RFC 6455's examples and
// against what Beast writes for the same messages.
#include "api/ws/frame_writer.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

namespace moonwake::api::ws {
namespace {

namespace beast = boost::beast;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string joined(FrameBatch& batch) {
  std::string out;
  for (auto piece : batch.pieces()) out.append(piece);
  return out;
}

TEST(FrameHeader, MatchesTheProtocolExamples) {
  struct Case {
    const char* name;
    Opcode opcode;
    bool fin;
    std::uint64_t length;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"single unmasked text", Opcode::text, true, 5, bytes({0x81, 0x05})},
      {"first fragment", Opcode::text, false, 3, bytes({0x01, 0x03})},
      {"last fragment", Opcode::continuation, true, 2, bytes({0x80, 0x02})},
      {"unmasked ping", Opcode::ping, true, 5, bytes({0x89, 0x05})},
      {"largest 7-bit length", Opcode::text, true, 125, bytes({0x81, 0x7D})},
      {"256 bytes, 16-bit length", Opcode::binary, true, 256, bytes({0x82, 0x7E, 0x01, 0x00})},
      {"largest 16-bit length", Opcode::text, true, 65535, bytes({0x81, 0x7E, 0xFF, 0xFF})},
      {"64 KiB, 64-bit length", Opcode::binary, true, 65536,
       bytes({0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    std::string out;
    append_frame_header(out, c.opcode, c.fin, c.length);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// What a Beast server stream with default options writes for each message, one write each.
std::string written_by_beast(const std::vector<std::string>& messages) {
  boost::asio::io_context io;
  beast::test::stream server(io), client(io);
  server.connect(client);
  beast::websocket::stream<beast::test::stream&> ws(server);
  beast::http::request<beast::http::string_body> upgrade{beast::http::verb::get, "/ws", 11};
  upgrade.set(beast::http::field::host, "localhost");
  upgrade.set(beast::http::field::upgrade, "websocket");
  upgrade.set(beast::http::field::connection, "upgrade");
  upgrade.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(beast::http::field::sec_websocket_version, "13");
  ws.accept(upgrade);
  client.clear();  // the upgrade reply
  ws.text(true);
  for (const auto& m : messages) ws.write(boost::asio::buffer(m));
  return std::string(client.str());
}

TEST(FrameBatch, WritesTheSameBytesAsBeastForEveryLengthForm) {
  // Around each length form, the copy limit and the fragment size.
  std::vector<std::string> messages;
  for (std::size_t n : {0, 1, 125, 126, 512, 513, 4095, 4096, 4097, 8192, 65535, 65536, 70001}) {
    std::string m(n, 'a');
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    messages.push_back(std::move(m));
  }
  FrameBatch batch;
  for (const auto& m : messages) batch.add_text(m);
  EXPECT_EQ(batch.messages(), messages.size());
  EXPECT_EQ(joined(batch), written_by_beast(messages));
}

TEST(FrameBatch, SmallMessagesShareOnePieceAndLargePayloadsStayInPlace) {
  FrameBatch batch;
  std::vector<std::string> small(64, std::string(100, 's'));
  for (const auto& m : small) batch.add_text(m);
  EXPECT_EQ(batch.pieces().size(), 1u);  // one buffer however many small events

  const std::string large(5000, 'L');
  batch.add_text(large);
  const auto& pieces = batch.pieces();
  // The large message's two fragments point into the caller's text rather than a copy of it.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1].data(), large.data());
  EXPECT_EQ(pieces[3].data(), large.data() + fragment_bytes);
  EXPECT_EQ(batch.payload_bytes(), 64 * 100 + large.size());

  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.pieces().empty());
}

}  // namespace
}  // namespace moonwake::api::ws
