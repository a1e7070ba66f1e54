#include "net/server.hpp"

#include <any>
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

#include "net/admission.hpp"
#include "net/offload.hpp"
#include "net/reply_writer.hpp"
#include "net/request_checks.hpp"
#include "net/upgrade.hpp"
#include "shared/log.hpp"

// g++ inlines Asio's allocation of a coroutine frame into some of the coroutines below but not
// the matching release, and then reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace moonwake::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

auto logger() {
  static auto l = log::get("moonwake::net");
  return l;
}

// What the client sent cannot be HTTP, as opposed to a connection that ended or stalled.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

std::string_view header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view{} : view(it->value());
}

Framing framing_of(const http::request<http::string_body>& req) {
  Framing framing{req.version(), req.count(http::field::host), {}};
  for (auto [it, end] = req.equal_range(http::field::transfer_encoding); it != end; ++it) {
    framing.transfer_codings.push_back(view(it->value()));
  }
  return framing;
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
  std::shared_ptr<const Service> service;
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

  ConnectionCap connections;
  BodyBudget bodies;
  MemoryTrim trim;                 // its timer lives on the first context
  AcceptFailures accept_failures;  // the first context only, where the acceptors live
  ReplyWriter writer;

  Impl(std::shared_ptr<const Service> s, ServerOptions o)
      : service(std::move(s)),
        options(std::move(o)),
        contexts(make_contexts(options.io_threads)),
        workers(options.workers),
        hashers(options.hashers),
        connections(options.max_connections),
        bodies(options.body_budget),
        trim(*contexts.front(), options.trim_after),
        writer(options.write_timeout, workers, stopping) {}

  asio::io_context& pick_context() { return *contexts[next_context++ % contexts.size()]; }

  // What the steps look at in a request, read once from its head.
  struct Asked {
    Method method = Method::Other;
    std::string_view path;
    std::string_view query;
    std::string_view origin;
    bool preflight = false;     // OPTIONS with Access-Control-Request-Method
    bool body_pending = false;  // the body is still unread
  };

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
                                  http::request_parser<http::string_body>& parser, BodyGrant& grant);
  asio::awaitable<void> linger(Connection& conn);

  static Asked read_asked(const http::request_parser<http::string_body>& parser);
  Outcome refuse(const Asked& asked, Reply reply) const;
  // Framing that cannot be trusted: the connection closes after the refusal.
  Outcome malformed(const Asked& asked, Reply reply) const;
  static Outcome aborted();
  Outcome preflight(const Asked& asked) const;
  Outcome upgrade(const Asked& asked) const;
  asio::awaitable<std::optional<Outcome>> receive_body(Connection& conn, beast::flat_buffer& buffer,
                                                       http::request_parser<http::string_body>& parser,
                                                       BodyGrant& grant, const Asked& asked);
  Reply handle(const Found& found, Request request, std::any caller) const;
  asio::thread_pool& pool_for(Runs runs);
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
    BodyGrant grant = bodies.grant();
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
        refusal = service->refusal(text_reply(431, "Request header fields too large"));
      } else if (is_parse_error(ec)) {
        refusal = service->refusal(text_reply(400, "Bad request: " + ec.message()));
      } else {
        break;
      }
      Delivery delivery{11, false, true};
      co_await writer.write(conn->stream, delivery, std::move(refusal));
      break;
    }
    trim.note_activity();
    Outcome out = co_await answer(*conn, buffer, parser, grant);
    if (out.abort) break;
    if (out.upgrade) {
      co_await service->upgrade()->serve(std::move(conn->stream), parser.release(), Pools{workers, writers});
      co_return;
    }
    // An HTTP/1.0 client knows no chunks: a streamed body there ends where the connection does.
    bool ends_with_close = out.reply.stream != nullptr && parser.get().version() == 10;
    bool keep = parser.get().keep_alive() && !out.close && !stopping && !ends_with_close && !conn->evicted;
    Delivery delivery{parser.get().version(), out.head, !keep};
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

Server::Impl::Asked Server::Impl::read_asked(const http::request_parser<http::string_body>& parser) {
  const auto& req = parser.get();
  Asked asked;
  asked.method = parse_method(view(req.method_string()));
  auto [path, query] = split_target(view(req.target()));
  asked.path = path;
  asked.query = query;
  asked.origin = header(req, http::field::origin);
  asked.preflight = asked.method == Method::Options &&
                    req.find(http::field::access_control_request_method) != req.end();
  asked.body_pending = !parser.is_done();
  return asked;
}

// Refusals take the service's form, and carry the CORS headers too, so the page can read them.
// A body left unread closes the connection after the reply.
Server::Impl::Outcome Server::Impl::refuse(const Asked& asked, Reply reply) const {
  Reply formed = service->refusal(std::move(reply));
  add_cors(formed, asked.origin, options.allowed_origins);
  return Outcome{std::move(formed), asked.method == Method::Head, asked.body_pending};
}

Server::Impl::Outcome Server::Impl::malformed(const Asked& asked, Reply reply) const {
  Outcome out = refuse(asked, std::move(reply));
  out.close = true;
  return out;
}

// The client went away or stalled: no answer.
Server::Impl::Outcome Server::Impl::aborted() {
  Outcome out;
  out.close = true;
  out.abort = true;
  return out;
}

// A preflight is answered whatever route the path has; a body it came with is left unread.
Server::Impl::Outcome Server::Impl::preflight(const Asked& asked) const {
  bool path_known = service->find(Method::Options, asked.path).path_known;
  Reply reply = net::preflight(path_known, asked.origin, options.allowed_origins);
  if (reply.status >= 400) reply = service->refusal(std::move(reply));
  return Outcome{std::move(reply), false, asked.body_pending};
}

// Hands the connection to a live session, unless a page elsewhere asks for it.
Server::Impl::Outcome Server::Impl::upgrade(const Asked& asked) const {
  if (auto refusal = check_live_origin(asked.origin, options.allowed_origins)) {
    return refuse(asked, std::move(*refusal));
  }
  Outcome out;
  out.upgrade = true;
  return out;
}

// Reads the body within its limit and the budget for bodies in flight, answering 100 Continue
// first to a client that waits for it. Nothing once the body is in; otherwise what to answer.
asio::awaitable<std::optional<Server::Impl::Outcome>> Server::Impl::receive_body(
    Connection& conn, beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser,
    BodyGrant& grant, const Asked& asked) {
  auto length = parser.content_length();
  auto share = body_share(length ? std::optional<std::uint64_t>(*length) : std::nullopt);
  if (!share) co_return refuse(asked, std::move(share.error()));
  if (!grant.take(*share)) co_return refuse(asked, bodies_busy());
  if (wants_continue(header(parser.get(), http::field::expect))) {
    if (!co_await writer.write_continue(conn.stream)) co_return aborted();
  }
  parser.body_limit(max_body_bytes);
  conn.stream.expires_after(options.read_timeout);
  auto [ec, n] = co_await http::async_read(conn.stream, buffer, parser, use_tuple);
  if (ec == http::error::body_limit) co_return refuse(asked, body_too_large());
  if (is_parse_error(ec)) {
    co_return refuse(asked, text_reply(400, "Failed to buffer the request body: " + ec.message()));
  }
  if (ec) co_return aborted();
  co_return std::nullopt;
}

// The handler's reply; one that throws is answered 500.
Reply Server::Impl::handle(const Found& found, Request request, std::any caller) const {
  try {
    return service->handle(*found.route, std::move(request), std::move(caller));
  } catch (const std::exception& e) {
    logger()->error("handler for {} failed: {}", found.pattern, e.what());
    return service->refusal(text_reply(500, "Internal error"));
  }
}

asio::thread_pool& Server::Impl::pool_for(Runs runs) {
  return runs == Runs::Hashing ? hashers : runs == Runs::Writes ? writers : workers;
}

asio::awaitable<Server::Impl::Outcome> Server::Impl::answer(Connection& conn, beast::flat_buffer& buffer,
                                                            http::request_parser<http::string_body>& parser,
                                                            BodyGrant& grant) {
  // Each step refuses the request or lets it on, in the order the refusals take precedence (the
  // token, for one, is checked before the body is looked at).
  const auto& req = parser.get();
  const Asked asked = read_asked(parser);
  if (auto refusal = check_framing(framing_of(req))) co_return malformed(asked, std::move(*refusal));
  if (auto refusal = check_host(header(req, http::field::host), port)) {
    co_return refuse(asked, std::move(*refusal));
  }
  if (asked.preflight) co_return preflight(asked);
  Found found = service->find(asked.method, asked.path);
  if (auto refusal = check_route(found)) co_return refuse(asked, std::move(*refusal));
  const Rules& rules = found.rules;
  if (rules.upgrade && service->upgrade() != nullptr && beast::websocket::is_upgrade(req)) co_return upgrade(asked);
  std::any caller;
  if (rules.token == Token::Required) {
    auto who = service->authenticate(*found.route, header(req, http::field::authorization));
    if (!who) co_return refuse(asked, text_reply(401, "Authentication required"));
    caller = std::move(*who);
  }
  Request request;
  auto params = decode_params(found.params);
  if (!params) co_return refuse(asked, std::move(params.error()));
  request.params = std::move(*params);
  if (auto refusal = check_content_type(rules.body, header(req, http::field::content_type))) {
    co_return refuse(asked, std::move(*refusal));
  }
  if (asked.body_pending) {
    std::optional<Outcome> refused = co_await receive_body(conn, buffer, parser, grant, asked);
    if (refused) co_return std::move(*refused);
  }
  request.path = asked.path;
  request.query = asked.query;
  request.body = req.body();
  request.headers = &req;
  request.find_header = [](const void* headers, std::string_view name) {
    const auto& r = *static_cast<const http::request<http::string_body>*>(headers);
    auto it = r.find(beast::string_view(name.data(), name.size()));
    return it == r.end() ? std::string_view{} : std::string_view(it->value().data(), it->value().size());
  };
  Reply reply;
  if (rules.runs == Runs::Inline) {
    reply = handle(found, std::move(request), std::move(caller));
  } else {
    auto run = [&] { return handle(found, std::move(request), std::move(caller)); };
    reply = co_await run_on<Reply>(pool_for(rules.runs), run);
  }
  add_cors(reply, asked.origin, options.allowed_origins);
  co_return Outcome{std::move(reply), asked.method == Method::Head, false};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

Expected<std::unique_ptr<Server>, std::string> Server::start(std::shared_ptr<const Service> service,
                                                             ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(service), std::move(options));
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
  s.service->stopping();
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

}  // namespace moonwake::net
