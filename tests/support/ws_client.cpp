/*
 * Upgrades an HTTP connection to WebSocket, then writes and parses frames by hand on that same
 * connection. The constructor must consume the HTTP response first, so that later reads start at a
 * frame boundary. Outgoing frames are masked, as the protocol demands of clients, while incoming
 * ones are read as unmasked.
 */
#include "support/ws_client.hpp"

namespace moonwake::test {

WsClient::WsClient(std::uint16_t port, const std::vector<Header>& extra, std::chrono::milliseconds timeout)
    : conn_(port, timeout) {
  std::vector<Header> headers = {{"Upgrade", "websocket"},
                                 {"Connection", "Upgrade"},
                                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                 {"Sec-WebSocket-Version", "13"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  conn_.send(request_text(port, "GET", "/ws", headers, {}));
  auto r = conn_.read_response();
  // Stays 0 when no response arrived, which no real HTTP status equals.
  status_ = r ? r->status : 0;
}

bool WsClient::send_frame(int opcode, const std::string& payload) {
  std::string frame;
  // The high bit marks a final fragment, so each message goes out as one frame.
  frame += static_cast<char>(0x80 | opcode);
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    // 126 announces a two-byte length, high byte first: 300 bytes are sent as 126, 0x01, 0x2C.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return conn_.send(frame);
}

std::optional<WsClient::Frame> WsClient::read_frame() {
  auto head = conn_.read_bytes(2);
  if (!head) return std::nullopt;
  int opcode = (*head)[0] & 0x0F;
  std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7F;
  if (length == 126 || length == 127) {
    auto ext = conn_.read_bytes(length == 126 ? 2 : 8);
    if (!ext) return std::nullopt;
    length = 0;
    // Rebuilds the big-endian length: 0x01, 0x2C gives 1 * 256 + 44 = 300.
    for (unsigned char c : *ext) length = (length << 8) | c;
  }
  auto payload = conn_.read_bytes(length);
  if (!payload) return std::nullopt;
  return Frame{opcode, std::move(*payload)};
}

std::optional<std::string> WsClient::next_text() {
  // Skipped frames are dropped unanswered, pings included; a close frame ends the search like a
  // lost connection.
  while (auto frame = read_frame()) {
    if (frame->opcode == 0x1) return std::move(frame->payload);
    if (frame->opcode == 0x8) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace moonwake::test
