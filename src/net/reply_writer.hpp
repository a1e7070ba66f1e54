// Replies are written by hand, head and body in one gathered write: a first frame with Beast's serializer, one shared context and strands reached 0.69 of nginx's requests/s on /health, and this write is part of what reached 0.95 (bench/README.md, health.sh).
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "net/router.hpp"

namespace moonwake::net {

// The status line and headers of a reply to an HTTP/`version` request (10 or 11), through the
// blank line. A streamed reply goes in chunks to HTTP/1.1 and to the end of the connection to
// HTTP/1.0; `close` says the connection ends after this reply.
std::string response_head(const Reply& reply, unsigned version, bool close);

// How a reply goes out.
struct Delivery {
  unsigned version = 11;
  bool head_only = false;  // answering HEAD: the head without the body
  bool close = false;      // the connection ends after this reply
};

class ReplyWriter {
 public:
  // A streamed reply's pieces are made on `pool`; one is cut short once `stopping` is set.
  ReplyWriter(std::chrono::milliseconds timeout, boost::asio::thread_pool& pool, const std::atomic<bool>& stopping)
      : timeout_(timeout), pool_(pool), stopping_(stopping) {}

  // False when the client could not be written to, or a streamed body could not be finished.
  boost::asio::awaitable<bool> write(boost::beast::tcp_stream& stream, Delivery delivery, Reply reply);
  // Tells a client that waits for it to send the body; false when the client is gone.
  boost::asio::awaitable<bool> write_continue(boost::beast::tcp_stream& stream);

 private:
  boost::asio::awaitable<bool> write_stream(boost::beast::tcp_stream& stream, bool chunked, std::string head,
                                            Reply reply);

  const std::chrono::milliseconds timeout_;
  boost::asio::thread_pool& pool_;
  const std::atomic<bool>& stopping_;
};

}  // namespace moonwake::net
