#include "api/http/server.hpp"

#include <array>
#include <atomic>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "api/http/admission.hpp"
#include "api/http/reply_writer.hpp"
#include "api/offload.hpp"
#include "api/request.hpp"
#include "api/ws/session.hpp"
#include "shared/api.hpp"
#include "shared/log.hpp"

// g++ inlines Asio's allocation of a coroutine frame into some of the coroutines below but not
// the matching release, and then reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace moonwake::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using frame::Connection;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::http");
  return l;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A Host header names this service when it is a loopback name or address with our port.
// Anything else is a page reaching us through a name that merely resolves here (DNS rebinding).
bool host_allowed(std::string_view host, std::uint16_t port) {
  if (host.empty()) return true;  // HTTP/1.0 clients on this machine send none
  std::string_view name = host;
  std::string_view port_text;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
  }
  if (port_text != std::to_string(port)) return false;
  std::string lowered;
  for (char c : name) lowered += lower(c);
  if (lowered == "localhost" || lowered == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal.
  if (!lowered.starts_with("127.")) return false;
  int dots = 0;
  for (char c : lowered) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// What the client sent cannot be HTTP, as opposed to a connection that ended or stalled.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view{} : std::string_view(it->value().data(), it->value().size());
}

// One single-threaded context per I/O thread: a connection lives on one of them, so its socket
// and timer never need a strand, and the contexts need no locking of their own.
std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t io_threads) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, io_threads); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  return contexts;
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<const ApiState> state;
  RouteTable routes;
  ServerOptions options;
  std::uint16_t port = 0;

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::atomic<std::size_t> next_context{0};
  asio::thread_pool workers;
  asio::thread_pool writers{1};  // every change to the store, one at a time, apart from the reads
  asio::thread_pool hashers;
  std::vector<tcp::acceptor> acceptors;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};  // stop() has begun
  std::atomic<bool> stopping{false};

  frame::ConnectionCap connections;
  frame::BodyBudget bodies;
  frame::MemoryTrim trim;                 // its timer lives on the first context
  frame::AcceptFailures accept_failures;  // the first context only, where the acceptors live
  frame::ReplyWriter writer;

  Impl(std::shared_ptr<const ApiState> s, RouteTable r, ServerOptions o)
      : state(std::move(s)),
        routes(std::move(r)),
        options(std::move(o)),
        contexts(make_contexts(options.io_threads)),
        workers(options.workers),
        hashers(options.hashers),
        connections(options.max_connections),
        bodies(options.body_budget),
        trim(*contexts.front(), options.trim_after),
        writer(options.write_timeout, workers, stopping) {}

  asio::io_context& pick_context() { return *contexts[next_context++ % contexts.size()]; }

  bool origin_allowed(std::string_view origin) const {
    if (origin.empty()) return false;
    for (const auto& o : options.allowed_origins) {
      if (o == origin) return true;
    }
    return false;
  }

  struct Outcome {
    Reply reply;
    bool head = false;
    bool close = false;  // the request's body was left unread, or the client is gone
    bool abort = false;  // nothing can be written back
    bool upgrade = false;  // hand the connection to a WebSocket session
  };

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor);
  asio::awaitable<void> serve(std::shared_ptr<Connection> conn);
  asio::awaitable<Outcome> answer(Connection& conn, beast::flat_buffer& buffer,
                                  http::request_parser<http::string_body>& parser, frame::BodyGrant& grant);
  asio::awaitable<void> linger(Connection& conn);
  Reply preflight(std::string_view origin, std::string_view path);
  void add_cors(Reply& reply, std::string_view origin) const;
};

asio::awaitable<void> Server::Impl::accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(pick_context(), use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || stopping) co_return;
      accept_failures.failed(ec);
      // Out of descriptors or similar: back off rather than spin.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    accept_failures.recovered();
    trim.note_activity();
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = connections.admit(std::move(socket));
    if (!conn) continue;
    auto executor = conn->stream.get_executor();
    asio::co_spawn(executor, serve(std::move(conn)), [this](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          logger()->error("connection failed: {}", ex.what());
        }
      }
      trim.note_activity();
      connections.leave();
    });
  }
}

asio::awaitable<void> Server::Impl::serve(std::shared_ptr<Connection> conn) {
  beast::flat_buffer buffer;
  while (!stopping && !conn->evicted) {
    conn->idle = true;
    // Declared before the parser, which holds the body: the share is given back once it is freed.
    frame::BodyGrant grant = bodies.grant();
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    parser.body_limit(boost::none);  // the limit is applied once the route is known
    conn->stream.expires_after(options.read_timeout);
    auto [ec, n] = co_await http::async_read_header(conn->stream, buffer, parser, use_tuple);
    conn->idle = false;
    if (ec) {
      // Temporaries inside a co_await expression are miscompiled by g++ 12: name them first.
      Reply refusal;
      if (ec == http::error::header_limit) {
        refusal = text_reply(431, "Request header fields too large");
      } else if (is_parse_error(ec)) {
        refusal = text_reply(400, "Bad request: " + ec.message());
      } else {
        break;
      }
      frame::Delivery delivery{11, false, true};
      co_await writer.write(conn->stream, delivery, std::move(refusal));
      break;
    }
    trim.note_activity();
    Outcome out = co_await answer(*conn, buffer, parser, grant);
    if (out.abort) break;
    if (out.upgrade) {
      co_await ws::serve_websocket(std::move(conn->stream), parser.release(), state, workers, writers);
      co_return;
    }
    // An HTTP/1.0 client knows no chunks: a streamed body there ends where the connection does.
    bool ends_with_close = out.reply.stream != nullptr && parser.get().version() == 10;
    bool keep = parser.get().keep_alive() && !out.close && !stopping && !ends_with_close && !conn->evicted;
    frame::Delivery delivery{parser.get().version(), out.head, !keep};
    if (!co_await writer.write(conn->stream, delivery, std::move(out.reply))) break;
    if (out.close) co_await linger(*conn);  // the body was left unread
    if (!keep) break;
  }
  beast::error_code ignored;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  conn->stream.close();
}

// After refusing a request whose body we did not read, keep reading (and dropping) for a
// moment: closing with unread data makes the kernel reset the connection, and the client
// would lose the refusal we just sent.
asio::awaitable<void> Server::Impl::linger(Connection& conn) {
  beast::error_code ignored;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  conn.stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16 * 1024> sink;
  std::size_t dropped = 0;
  while (dropped < 4 * max_body_bytes) {
    auto [ec, n] = co_await conn.stream.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
    dropped += n;
  }
}

void Server::Impl::add_cors(Reply& reply, std::string_view origin) const {
  if (!origin_allowed(origin)) return;
  reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  reply.headers.emplace_back("Vary", "Origin");
}

Reply Server::Impl::preflight(std::string_view origin, std::string_view path) {
  auto match = routes.find(Method::Options, path);
  if (!match.path_known) return text_reply(404, "");
  if (!origin_allowed(origin)) return text_reply(403, "Origin not allowed");
  Reply r = text_reply(204, "");
  r.headers = {
      {"Access-Control-Allow-Origin", std::string(origin)},
      {"Access-Control-Allow-Methods", "GET, HEAD, POST, PUT"},
      {"Access-Control-Allow-Headers", "authorization, content-type"},
      {"Access-Control-Max-Age", "600"},
      {"Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"},
  };
  return r;
}

asio::awaitable<Server::Impl::Outcome> Server::Impl::answer(Connection& conn, beast::flat_buffer& buffer,
                                                            http::request_parser<http::string_body>& parser,
                                                            frame::BodyGrant& grant) {
  auto& req = parser.get();
  std::string_view origin = header(req, http::field::origin);
  bool body_pending = !parser.is_done();
  auto refuse = [&](Reply reply) {
    add_cors(reply, origin);
    return Outcome{std::move(reply), req.method() == http::verb::head, body_pending};
  };
  // Framing the parser lets through but HTTP/1.1 forbids: the connection cannot be trusted after it.
  auto malformed = [&](std::string_view why) {
    Outcome out = refuse(text_reply(400, "Bad request: " + std::string(why)));
    out.close = true;
    return out;
  };

  if (req.count(http::field::host) > 1) co_return malformed("more than one Host header");
  if (req.version() >= 11 && req.find(http::field::host) == req.end()) {
    co_return malformed("an HTTP/1.1 request needs a Host header");
  }
  if (auto codings = req.equal_range(http::field::transfer_encoding); codings.first != codings.second) {
    // Only chunked is understood; any other coding would leave the body's length unknown.
    auto value = codings.first->value();
    bool lone_chunked = std::next(codings.first) == codings.second &&
                        beast::iequals(trim_spaces({value.data(), value.size()}), "chunked");
    if (!lone_chunked) {
      co_return malformed("unsupported Transfer-Encoding (only a lone `chunked` is accepted)");
    }
  }

  if (!host_allowed(header(req, http::field::host), port)) {
    co_return refuse(text_reply(403, "Forbidden: the Host header does not name this machine's loopback address"));
  }

  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
  Method method = parse_method(std::string_view(req.method_string().data(), req.method_string().size()));

  if (method == Method::Options && req.find(http::field::access_control_request_method) != req.end()) {
    Reply r = preflight(origin, path);
    co_return Outcome{std::move(r), false, body_pending};
  }

  auto match = routes.find(method, path);
  if (!match.path_known) co_return refuse(text_reply(404, ""));
  if (match.route == nullptr) {
    Reply r = text_reply(405, "");
    r.headers.emplace_back("Allow", match.allow);
    co_return refuse(std::move(r));
  }
  const Route& route = *match.route;

  if (route.upgrade && beast::websocket::is_upgrade(req)) {
    // A page elsewhere must not drive the engine through the user's browser; local programs
    // send no Origin and are let in.
    if (!origin.empty() && !origin_allowed(origin)) co_return refuse(text_reply(403, "Origin not allowed"));
    Outcome out;
    out.upgrade = true;
    co_return out;
  }

  Request request;
  if (route.token == Token::Required) {
    if (options.authenticate) request.claims = options.authenticate(*state, header(req, http::field::authorization));
    if (!request.claims) co_return refuse(json_reply(error_envelope("Authentication required"), 401));
  }

  for (auto raw : match.params) {
    std::string decoded = percent_decode(raw);
    if (!json::is_valid_utf8(decoded)) {
      co_return refuse(text_reply(400, "Invalid URL: a path parameter is not valid UTF-8 after percent-decoding"));
    }
    request.params.push_back(std::move(decoded));
  }

  if (route.body == Body::Json && !is_json_content_type(header(req, http::field::content_type))) {
    co_return refuse(text_reply(415, "Expected request with `Content-Type: application/json`"));
  }

  if (body_pending) {
    auto length = parser.content_length();
    if (length && *length > max_body_bytes) {
      co_return refuse(text_reply(413, "Failed to buffer the request body: length limit exceeded"));
    }
    // Counted at its declared length, which the parser reserves at once; a chunked body at the
    // most it may grow to.
    if (!grant.take(length ? static_cast<std::size_t>(*length) : max_body_bytes)) {
      Reply busy =
          text_reply(503, "Service unavailable: too many request bodies are being received; try again shortly");
      busy.headers.emplace_back("Retry-After", "1");
      co_return refuse(std::move(busy));
    }
    if (beast::iequals(header(req, http::field::expect), "100-continue")) {
      if (!co_await writer.write_continue(conn.stream)) co_return Outcome{{}, false, true, true};
    }
    parser.body_limit(max_body_bytes);
    conn.stream.expires_after(options.read_timeout);
    auto [ec, n] = co_await http::async_read(conn.stream, buffer, parser, use_tuple);
    if (ec == http::error::body_limit) {
      co_return refuse(text_reply(413, "Failed to buffer the request body: length limit exceeded"));
    }
    if (is_parse_error(ec)) co_return refuse(text_reply(400, "Failed to buffer the request body: " + ec.message()));
    // A client that went away or stalled mid-body gets no answer.
    if (ec) co_return Outcome{{}, false, true, true};
    body_pending = false;
  }
  request.query = query;
  request.body = req.body();

  auto run = [&]() -> Reply {
    try {
      return route.handler(*state, request);
    } catch (const std::exception& e) {
      logger()->error("handler for {} failed: {}", route.path, e.what());
      return json_reply(error_envelope("Internal error"), 500);
    }
  };
  Reply reply;
  if (route.runs == Runs::Inline) {
    reply = run();
  } else {
    asio::thread_pool& pool = route.runs == Runs::Hashing ? hashers : route.runs == Runs::Writes ? writers : workers;
    reply = co_await run_on<Reply>(pool, run);
  }
  add_cors(reply, origin);
  co_return Outcome{std::move(reply), method == Method::Head, false};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

Expected<std::unique_ptr<Server>, std::string> Server::start(std::shared_ptr<const ApiState> state,
                                                             RouteTable routes, ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(state), std::move(routes), std::move(options));
  auto listen = [&](const asio::ip::address& address, std::uint16_t port) -> beast::error_code {
    beast::error_code ec;
    tcp::acceptor acceptor(*impl->contexts.front());
    tcp::endpoint endpoint(address, port);
    if (acceptor.open(endpoint.protocol(), ec)) return ec;
    if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return ec;
    if (acceptor.bind(endpoint, ec)) return ec;
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return ec;
    impl->port = acceptor.local_endpoint().port();
    impl->acceptors.push_back(std::move(acceptor));
    return {};
  };
  if (auto ec = listen(asio::ip::address_v4::loopback(), impl->options.port)) {
    if (ec == asio::error::address_in_use) {
      return unexpected("port " + std::to_string(impl->options.port) +
                        " on 127.0.0.1 is already in use (is another engine running?)");
    }
    return unexpected("cannot listen on 127.0.0.1 port " + std::to_string(impl->options.port) + ": " + ec.message());
  }
  // ::1 as well where the machine has IPv6, so that "localhost" reaches us either way.
  if (auto ec = listen(asio::ip::address_v6::loopback(), impl->port)) {
    logger()->debug("not listening on [::1]: {}", ec.message());
  }

  // Every context's reactor is made now: made with its first connection, it would need
  // descriptors just when they may have run out, and the accept loop would end on the error.
  for (auto& context : impl->contexts) tcp::socket warm(*context);
  for (auto& acceptor : impl->acceptors) {
    asio::co_spawn(acceptor.get_executor(), impl->accept_loop(acceptor), asio::detached);
  }
  asio::co_spawn(*impl->contexts.front(), impl->trim.run(impl->workers), asio::detached);
  for (std::size_t i = 0; i < impl->contexts.size(); ++i) {
    impl->threads.emplace_back([io = impl->contexts[i].get()] {
      auto guard = asio::make_work_guard(*io);  // a context may have no connection for a while
      io->run();
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  auto& s = *impl_;
  if (s.stopped.exchange(true)) return;
  s.stopping = true;
  // Live sessions end when the hub closes.
  if (s.state->events) s.state->events->close();
  s.trim.stop();
  asio::post(*s.contexts.front(), [&s] {
    for (auto& a : s.acceptors) {
      beast::error_code ignored;
      a.close(ignored);
    }
  });
  s.connections.close_idle();
  s.connections.wait_drained(s.options.shutdown_grace);
  for (auto& context : s.contexts) context->stop();
  for (auto& t : s.threads) t.join();
  s.workers.join();
  s.writers.join();
  s.hashers.join();
}

}  // namespace moonwake::api
