/*
 * Turns a Reply into bytes on a client's socket. The head is built as one string first; a plain
 * body then goes out with it in a single write, while a streamed one loops between pulling a piece
 * on the pool and writing it. The framing chosen for the head and the framing of the pieces rest
 * on the same test, a version other than 10, and must change together. Write errors come back as
 * false, not as exceptions.
 */
#include "net/reply_writer.hpp"

#include <array>
#include <charconv>
#include <span>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include "net/offload.hpp"
#include "shared/log.hpp"

namespace moonwake::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
// Makes an awaited operation return its error code in a tuple instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

auto logger() {
  static auto l = log::get("moonwake::net");
  return l;
}

}  // namespace

std::string response_head(const Reply& reply, unsigned version, bool close) {
  const bool chunked = reply.stream != nullptr && version != 10;
  std::string head;
  head.reserve(160);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += beast::http::obsolete_reason(static_cast<beast::http::status>(reply.status));
  head += "\r\nContent-Type: ";
  head += reply.content_type;
  // Three ways to mark the body's end: chunks, a length, or, for a stream to HTTP/1.0, the close
  // of the connection. An empty body still gets a Content-Length of 0, except with 204, which has
  // no body.
  if (chunked) {
    head += "\r\nTransfer-Encoding: chunked";
  } else if (reply.status != 204 && reply.stream == nullptr) {
    head += "\r\nContent-Length: ";
    head += std::to_string(reply.body.size());
  }
  for (const auto& [name, value] : reply.headers) {
    head += "\r\n";
    head += name;
    head += ": ";
    head += value;
  }
  // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so each version
  // needs a header only for the departure from its default.
  if (close) {
    head += "\r\nConnection: close";
  } else if (version == 10) {
    head += "\r\nConnection: keep-alive";
  }
  head += "\r\n\r\n";
  return head;
}

asio::awaitable<bool> ReplyWriter::write(beast::tcp_stream& stream, Delivery delivery, Reply reply) {
  std::string head = response_head(reply, delivery.version, delivery.close);
  // A HEAD request for a streamed reply falls through to the plain write, so its source is never
  // asked for a piece.
  if (reply.stream != nullptr && !delivery.head_only) {
    const bool chunked = delivery.version != 10;
    co_return co_await write_stream(stream, chunked, std::move(head), std::move(reply));
  }
  // The buffers only point at head and reply.body, which live in this coroutine's frame until the
  // write is over.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(reply.body)};
  stream.expires_after(timeout_);
  auto [ec, n] = co_await asio::async_write(
      stream, delivery.head_only ? std::span(buffers).first(1) : std::span(buffers), use_tuple);
  co_return !ec;
}

asio::awaitable<bool> ReplyWriter::write_continue(beast::tcp_stream& stream) {
  static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on.data(), go_on.size()), use_tuple);
  co_return !ec;
}

// Each piece goes out in one gathered write (the head along with the first), and the next is
// read only once it is written: the pace of the client's reading is the pace of the store's.
asio::awaitable<bool> ReplyWriter::write_stream(beast::tcp_stream& stream, bool chunked, std::string head,
                                                Reply reply) {
  struct Pulled {
    BodySource::Step step = BodySource::Step::Failed;
    std::string bytes;
  };
  // The by-value reply holds a share of the source, so this reference stays good across every
  // suspension below.
  BodySource& source = *reply.stream;
  // Runs on a pool thread. A standard exception from the source is logged and becomes Failed here,
  // so it does not leave the pool's job.
  auto pull = [&source]() -> Pulled {
    Pulled p;
    try {
      p.step = source.next(p.bytes);
    } catch (const std::exception& e) {
      logger()->error("a streamed reply failed: {}", e.what());
      p.step = BodySource::Step::Failed;
    }
    return p;
  };
  static constexpr std::string_view crlf = "\r\n";
  // Begins with the line break that closes the preceding data chunk, then adds the empty chunk
  // that ends the body; only_last_chunk serves when no data goes before it.
  static constexpr std::string_view last_chunk = "\r\n0\r\n\r\n";
  static constexpr std::string_view only_last_chunk = "0\r\n\r\n";
  std::string piece = std::move(reply.body);
  BodySource::Step step = BodySource::Step::More;
  std::array<char, 20> size_line{};
  for (;;) {
    const bool done = step == BodySource::Step::Done;
    std::array<asio::const_buffer, 4> buffers;
    std::size_t n = 0;
    if (!head.empty()) buffers[n++] = asio::buffer(head);
    if (!piece.empty()) {
      if (chunked) {
        // The size is in hexadecimal: a piece of 26 bytes is announced as "1a". Two places are
        // held back for the line break, and the 18 left exceed the 16 digits a 64-bit size can
        // need.
        auto end = std::to_chars(size_line.data(), size_line.data() + size_line.size() - 2, piece.size(), 16).ptr;
        *end++ = '\r';
        *end++ = '\n';
        buffers[n++] = asio::buffer(size_line.data(), static_cast<std::size_t>(end - size_line.data()));
      }
      buffers[n++] = asio::buffer(piece);
      if (chunked) buffers[n++] = asio::buffer(done ? last_chunk : crlf);
    } else if (chunked && done) {
      // An empty chunk would end the body early: only the last one may be empty.
      buffers[n++] = asio::buffer(only_last_chunk);
    }
    // An empty piece with more to follow writes nothing and goes straight on to the next pull. The
    // time-out starts afresh for each piece, so it bounds one write and not the whole reply.
    if (n > 0) {
      stream.expires_after(timeout_);
      auto [ec, written] = co_await asio::async_write(stream, std::span(buffers).first(n), use_tuple);
      if (ec) co_return false;
    }
    // Tested before the stop flag, so a body whose last piece is already written counts as
    // finished even during shutdown.
    if (done) co_return true;
    // Cut short on shutdown: the missing last chunk tells the client the body is incomplete.
    if (stopping_) co_return false;
    // The head went out in the first round; emptying it keeps it out of the later ones.
    head.clear();
    Pulled next = co_await run_on<Pulled>(pool_, pull);
    if (next.step == BodySource::Step::Failed) co_return false;
    piece = std::move(next.bytes);
    step = next.step;
  }
}

}  // namespace moonwake::net
