// The socket layer under a session's WebSocket stream. Two writers share the socket: Beast, which
// writes the upgrade reply and the control frames it sends on its own (pongs and close answers
// from within a read, keep-alive pings, a close), and the session, which writes its data frames
// in batches. Beast serialises only its own writes, so every write of either is queued here and
// carried out whole, one at a time, in the order asked: frames never interleave, and a control
// frame may fall between two batches (or two fragments) as the protocol allows. Once a close
// frame is queued, later data writes are refused, since no data may follow it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace moonwake::api::ws {

class WriteGate {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using error_code = boost::beast::error_code;

  explicit WriteGate(next_layer_type stream) : stream_(std::move(stream)), queue_(std::make_shared<Queue>()) {
    queue_->stream = &stream_;
    queue_->executor = stream_.get_executor();
  }
  // Writes still queued then fail; one on the socket completes as the socket closes.
  ~WriteGate() { queue_->stream = nullptr; }
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  const next_layer_type& next_layer() const noexcept { return stream_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Beast's writes: each is one whole frame (or the upgrade reply), written in full.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (starts_close_frame(buffers)) queue_->closing = true;
    return enqueue(buffers, std::forward<Token>(token), false);
  }

  // The session's writes: complete data frames, written in full after whatever is queued.
  template <class ConstBuffers, class Token>
  auto async_write_frames(const ConstBuffers& buffers, Token&& token) {
    return enqueue(buffers, std::forward<Token>(token), queue_->closing);
  }

  // Aborts the write on the socket and fails those queued behind it.
  void cancel() {
    stream_.cancel();
    fail_waiting(*queue_, boost::asio::error::operation_aborted);
  }

 private:
  struct Queue;
  struct Write {
    virtual ~Write() = default;
    virtual void start(std::shared_ptr<Queue> queue) = 0;
    virtual void fail(const executor_type& executor, error_code ec) = 0;
  };
  struct Queue {
    next_layer_type* stream = nullptr;
    executor_type executor;
    bool busy = false;     // a write is on the socket
    bool closing = false;  // a close frame has been queued
    std::deque<std::unique_ptr<Write>> waiting;
  };

  template <class ConstBuffers, class Handler>
  struct QueuedWrite final : Write {
    QueuedWrite(const ConstBuffers& b, Handler&& h) : buffers(b), handler(std::move(h)) {}
    void start(std::shared_ptr<Queue> queue) override {
      auto executor = boost::asio::get_associated_executor(handler, queue->executor);
      auto& stream = *queue->stream;
      boost::asio::async_write(
          stream, buffers,
          boost::asio::bind_executor(executor, [queue = std::move(queue), h = std::move(handler)](
                                                   error_code ec, std::size_t n) mutable {
            queue->busy = false;
            start_next(queue);
            std::move(h)(ec, n);
          }));
    }
    void fail(const executor_type& executor, error_code ec) override {
      boost::asio::post(executor, boost::beast::bind_handler(std::move(handler), ec, std::size_t{0}));
    }
    ConstBuffers buffers;
    Handler handler;
  };

  template <class ConstBuffers, class Token>
  auto enqueue(const ConstBuffers& buffers, Token&& token, bool refused) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this, refused](auto handler, const ConstBuffers& b) {
          using Op = QueuedWrite<ConstBuffers, std::decay_t<decltype(handler)>>;
          auto op = std::make_unique<Op>(b, std::move(handler));
          if (refused) {
            op->fail(queue_->executor, boost::beast::websocket::error::closed);
            return;
          }
          queue_->waiting.push_back(std::move(op));
          start_next(queue_);
        },
        token, buffers);
  }

  static void start_next(const std::shared_ptr<Queue>& queue) {
    if (queue->busy || queue->waiting.empty()) return;
    if (queue->stream == nullptr) {
      fail_waiting(*queue, boost::asio::error::operation_aborted);
      return;
    }
    auto op = std::move(queue->waiting.front());
    queue->waiting.pop_front();
    queue->busy = true;
    op->start(queue);
  }

  static void fail_waiting(Queue& queue, error_code ec) {
    auto waiting = std::move(queue.waiting);
    queue.waiting.clear();
    for (auto& op : waiting) op->fail(queue.executor, ec);
  }

  // A close frame from a server: FIN and the close opcode, never fragmented.
  template <class ConstBuffers>
  static bool starts_close_frame(const ConstBuffers& buffers) {
    unsigned char first = 0;
    return boost::asio::buffer_copy(boost::asio::buffer(&first, 1), buffers) == 1 && first == 0x88;
  }

  next_layer_type stream_;
  std::shared_ptr<Queue> queue_;
};

// Closing the connection is the socket's own.
template <class Handler>
void async_teardown(boost::beast::role_type role, WriteGate& gate, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, gate.next_layer().socket(), std::forward<Handler>(handler));
}

inline void teardown(boost::beast::role_type role, WriteGate& gate, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, gate.next_layer().socket(), ec);
}

}  // namespace moonwake::api::ws
