// Server-side WebSocket framing (RFC 6455, 5.2) for writing many messages in one gathered write.
// Frames come out exactly as Beast writes them for a server: unmasked, the shortest length form,
// and text messages longer than its default write buffer split into fragments of that size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moonwake::api::ws {

enum class Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

// Beast's default write buffer: a longer message leaves as fragments of this many bytes.
inline constexpr std::size_t fragment_bytes = 4096;

// Appends the header of one unmasked frame carrying `length` payload bytes.
void append_frame_header(std::string& out, Opcode opcode, bool fin, std::uint64_t length);

// A run of text messages framed for one write. Headers, and payloads small enough that copying
// them is cheaper than another piece of the write, go into one block of the batch's own; larger
// payloads are referenced where they are, so the caller keeps them alive until the write ends.
class FrameBatch {
 public:
  void add_text(std::string_view text);
  void clear();
  bool empty() const { return messages_ == 0; }
  std::size_t messages() const { return messages_; }
  // Payload bytes added so far.
  std::size_t payload_bytes() const { return payload_bytes_; }
  // The bytes to write, in order; valid until the next add_text or clear.
  const std::vector<std::string_view>& pieces();

 private:
  // A piece is either a range of block_ or a caller's payload.
  struct Piece {
    const char* external;  // null for a range of block_
    std::size_t offset;
    std::size_t size;
  };
  void copy(std::string_view bytes);
  void reference(std::string_view bytes);

  std::string block_;
  std::vector<Piece> layout_;
  std::vector<std::string_view> pieces_;
  std::size_t messages_ = 0;
  std::size_t payload_bytes_ = 0;
};

}  // namespace moonwake::api::ws
