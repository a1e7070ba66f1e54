#include "api/ws/session.hpp"

#include <deque>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "api/ws/commands.hpp"
#include "api/ws/frame_writer.hpp"
#include "api/ws/router.hpp"
#include "api/ws/write_gate.hpp"
#include "net/offload.hpp"
#include "net/upgrade.hpp"
#include "shared/log.hpp"
#include "shared/version.hpp"

namespace moonwake::api::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::ws");
  return l;
}

// Everything one connection owns; callbacks from the hub hold it weakly and act on its executor.
struct Session {
  Session(beast::tcp_stream stream, bus::Receiver rx)
      : ws(std::move(stream)), receiver(std::move(rx)), wake(ws.get_executor()), sender_done(ws.get_executor()) {}

  websocket::stream<WriteGate> ws;
  bus::Receiver receiver;
  asio::steady_timer wake;         // the sending task waits on it for the next event
  asio::steady_timer sender_done;  // the session waits on it for the sending task to end
  std::deque<std::string> replies;  // answers to this connection's own commands, sent first
  bool stopping = false;
  bool sending = true;

  // Ends both tasks: wakes the sender and aborts whatever read or write is pending or queued.
  void stop() {
    stopping = true;
    wake.cancel();
    ws.next_layer().cancel();
  }
};

// Close codes a peer may send (RFC 6455, 7.4): the assigned ones that may travel in a close frame,
// those registered with IANA, and those for private use. Beast itself refuses the reserved ones
// below 3000, but echoes 5000 and above.
bool close_code_allowed(std::uint16_t code) {
  return code == websocket::close_code::none || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// Bounds of one gathered write: a burst leaves in a few large writes, and a long one still lets
// replies to this connection's commands in between.
constexpr std::size_t batch_messages = 64;
constexpr std::size_t batch_bytes = 256 * 1024;

// Writes the batch's frames in one gathered write, behind any control frame Beast has queued.
asio::awaitable<bool> write_batch(Session& s, FrameBatch& batch, std::vector<asio::const_buffer>& buffers) {
  buffers.clear();
  for (std::string_view piece : batch.pieces()) buffers.emplace_back(piece.data(), piece.size());
  auto [ec, n] = co_await s.ws.next_layer().async_write_frames(buffers, use_tuple);
  co_return !ec;
}

// Everything waiting for this connection (its own replies first, then the hub's events) leaves in
// one write per batch instead of one per frame.
asio::awaitable<void> send_events(std::shared_ptr<Session> s) {
  std::weak_ptr<Session> weak = s;
  auto executor = s->ws.get_executor();
  FrameBatch batch;
  std::vector<asio::const_buffer> buffers;
  std::vector<std::string> replies;  // these and the events' shared texts live until their write ends
  std::vector<bus::PublishedPtr> events;
  while (!s->stopping) {
    batch.clear();
    replies.clear();
    events.clear();
    std::size_t bytes = 0;
    auto room = [&] { return replies.size() + events.size() < batch_messages && bytes < batch_bytes; };
    while (!s->replies.empty() && room()) {
      bytes += s->replies.front().size();
      replies.push_back(std::move(s->replies.front()));
      s->replies.pop_front();
    }
    bool ended = false;
    while (room()) {
      auto next = s->receiver.try_next();
      if (!next) break;
      // A lagging connection is closed rather than replayed; the client reconnects and starts over.
      auto* published = std::get_if<bus::PublishedPtr>(&*next);
      if (published == nullptr) {
        ended = true;
        break;
      }
      bytes += (*published)->text.size();
      events.push_back(std::move(*published));
    }
    if (ended) break;
    if (replies.empty() && events.empty()) {
      s->wake.expires_at(asio::steady_timer::time_point::max());
      s->receiver.when_ready([weak, executor] {
        asio::post(executor, [weak] {
          if (auto live = weak.lock()) live->wake.cancel();
        });
      });
      co_await s->wake.async_wait(use_tuple);
      continue;
    }
    for (const auto& reply : replies) batch.add_text(reply);
    for (const auto& event : events) batch.add_text(event->text);
    if (!co_await write_batch(*s, batch, buffers)) break;
  }
}

asio::awaitable<void> receive_commands(std::shared_ptr<Session> s, const ApiState& state,
                                       asio::thread_pool& workers, asio::thread_pool& writers) {
  beast::flat_buffer buffer;
  while (!s->stopping) {
    auto [ec, n] = co_await s->ws.async_read(buffer, use_tuple);
    if (ec) break;
    if (!s->ws.got_text()) {
      buffer.consume(buffer.size());
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto event = decode_client_event(text);
    if (!event) {
      logger()->warn("Invalid client event: {}", event.error());
      continue;
    }
    // One command at a time, to its end, before the next frame is read. One that changes the
    // store runs on the writer thread: waiting there for the store's lock holds up no read.
    auto command = [&] { return handle_client_event(state, *event); };
    auto reply = co_await net::run_on<std::optional<ServerEvent>>(changes_store(*event) ? writers : workers, command);
    if (reply) {
      s->replies.push_back(encode(*reply));
      s->wake.cancel();
    }
  }
}

}  // namespace

asio::awaitable<void> serve_websocket(beast::tcp_stream stream, beast::http::request<beast::http::string_body> request,
                                      std::shared_ptr<const ApiState> state, asio::thread_pool& workers,
                                      asio::thread_pool& writers) {
  stream.expires_never();  // the WebSocket keeps its own timeouts from here on
  auto s = std::make_shared<Session>(std::move(stream), state->events->subscribe());
  // Unresponsive peers are dropped: a ping after half the idle time, closed if nothing comes back.
  s->ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), std::chrono::seconds(60), true});
  s->ws.read_message_max(max_incoming_message);
  s->ws.text(true);
  auto [accept_error] = co_await s->ws.async_accept(request, use_tuple);
  if (accept_error) co_return;

  logger()->info("WebSocket client connected");
  std::string greeting = encode(ServerEvent{events::Connected{std::string(product_version), 0}});
  {
    FrameBatch batch;
    batch.add_text(greeting);
    std::vector<asio::const_buffer> buffers;
    (void)co_await write_batch(*s, batch, buffers);
  }

  // A connection that falls behind the hub is closed at once, even while a write is stuck.
  std::weak_ptr<Session> weak = s;
  auto executor = s->ws.get_executor();

  // A close frame with a code no peer may send is answered with 1002 instead of its echo. The
  // callback runs before Beast answers the frame; a close started here goes out in its place.
  s->ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) return;
    auto live = weak.lock();
    if (!live || close_code_allowed(live->ws.reason().code)) return;
    live->ws.async_close(websocket::close_code::protocol_error, [live](beast::error_code) {});
  });
  s->receiver.when_lagging([weak, executor] {
    asio::post(executor, [weak] {
      if (auto live = weak.lock()) live->stop();
    });
  });

  asio::co_spawn(executor, send_events(s), [s](std::exception_ptr) {
    s->sending = false;
    s->stop();
    s->sender_done.cancel();
  });
  co_await receive_commands(s, *state, workers, writers);
  s->stop();
  if (s->sending) {
    s->sender_done.expires_at(asio::steady_timer::time_point::max());
    co_await s->sender_done.async_wait(use_tuple);
  }
  beast::error_code ignored;
  beast::get_lowest_layer(s->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  logger()->info("WebSocket client disconnected");
}

namespace {

class LiveSessions final : public net::Upgrade {
 public:
  explicit LiveSessions(std::shared_ptr<const ApiState> state) : state_(std::move(state)) {}
  asio::awaitable<void> serve(beast::tcp_stream stream, beast::http::request<beast::http::string_body> request,
                              net::Pools pools) const override {
    return serve_websocket(std::move(stream), std::move(request), state_, pools.workers, pools.writers);
  }

 private:
  std::shared_ptr<const ApiState> state_;
};

}  // namespace

std::shared_ptr<const net::Upgrade> live_sessions(std::shared_ptr<const ApiState> state) {
  return std::make_shared<const LiveSessions>(std::move(state));
}

}  // namespace moonwake::api::ws
