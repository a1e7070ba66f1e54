// A small WebSocket client (RFC 6455) over a plain socket, for tests of the live endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace moonwake::test {

class WsClient {
 public:
  // Connects and sends the upgrade request; `status` is the server's answer (101 on success).
  explicit WsClient(std::uint16_t port, const std::vector<Header>& extra = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

  int status() const { return status_; }

  bool send_text(const std::string& text) { return send_frame(0x1, text); }
  bool send_binary(const std::string& bytes) { return send_frame(0x2, bytes); }
  // A close frame carrying this status code.
  bool send_close(std::uint16_t code) {
    return send_frame(0x8, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
  }

  struct Frame {
    int opcode;
    std::string payload;
  };
  // The next frame; nullopt when the connection closed or nothing came within the timeout.
  std::optional<Frame> read_frame();
  // The next text frame's payload, skipping others.
  std::optional<std::string> next_text();
  bool closed_by_peer() { return conn_.closed_by_peer(); }

 private:
  bool send_frame(int opcode, const std::string& payload);
  Connection conn_;
  int status_ = 0;
};

}  // namespace moonwake::test
