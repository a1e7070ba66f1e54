#include "api/ws/frame_writer.hpp"

#include <algorithm>

namespace moonwake::api::ws {

namespace {

// Payloads up to this size are copied beside their header: the socket takes at most 64 pieces a
// system call, and a burst is mostly small events.
constexpr std::size_t copy_limit = 512;

}  // namespace

void append_frame_header(std::string& out, Opcode opcode, bool fin, std::uint64_t length) {
  out += static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
  if (length <= 125) {
    out += static_cast<char>(length);
    return;
  }
  const int bytes = length <= 0xFFFF ? 2 : 8;
  out += static_cast<char>(bytes == 2 ? 126 : 127);
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
}

void FrameBatch::add_text(std::string_view text) {
  ++messages_;
  payload_bytes_ += text.size();
  Opcode opcode = Opcode::text;
  do {
    std::string_view part = text.substr(0, fragment_bytes);
    text.remove_prefix(part.size());
    std::string header;
    append_frame_header(header, opcode, text.empty(), part.size());
    copy(header);
    if (part.size() <= copy_limit) {
      copy(part);
    } else {
      reference(part);
    }
    opcode = Opcode::continuation;
  } while (!text.empty());
}

void FrameBatch::copy(std::string_view bytes) {
  if (layout_.empty() || layout_.back().external != nullptr) layout_.push_back({nullptr, block_.size(), 0});
  block_.append(bytes);
  layout_.back().size += bytes.size();
}

void FrameBatch::reference(std::string_view bytes) { layout_.push_back({bytes.data(), 0, bytes.size()}); }

const std::vector<std::string_view>& FrameBatch::pieces() {
  // Built last: block_ may have moved while it grew.
  pieces_.clear();
  for (const auto& p : layout_) {
    pieces_.emplace_back(p.external != nullptr ? p.external : block_.data() + p.offset, p.size);
  }
  return pieces_;
}

void FrameBatch::clear() {
  block_.clear();
  layout_.clear();
  pieces_.clear();
  messages_ = 0;
  payload_bytes_ = 0;
}

}  // namespace moonwake::api::ws
