/*
 * Speaks HTTP/1.1 to one host over a connection that is opened at the first send and kept while
 * the peer allows it. A base address is parsed once into host, port and path, and the Host header
 * and the TLS name check are both built from it. Each network step after name resolution is
 * started asynchronously and then run to its end on a private io_context, which gives a blocking
 * call with a time limit. After a failure the connection is closed, so the next send starts from a
 * fresh one.
 */
#include "net/http_client.hpp"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "shared/text.hpp"

namespace moonwake::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// A market page of a thousand markets is a few MiB; this leaves room without letting a broken
// peer fill the memory.
constexpr std::uint64_t max_reply_bytes = 64 * 1024 * 1024;

}  // namespace

std::string percent_encode(std::string_view value, std::string_view also_plain) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes above 127 positive, so the shift below yields an index from 0 to 15.
  // The byte 0xC3 becomes %C3; a slash becomes %2F unless also_plain contains it.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || also_plain.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Expected<BaseAddress, std::string> parse_base_address(std::string_view url) {
  BaseAddress base;
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    base.tls = false;
    rest = url.substr(7);
  } else {
    return unexpected("`" + std::string(url) + "` is not an https address");
  }
  if (rest.find_first_of("?#@") != std::string_view::npos) {
    return unexpected("`" + std::string(url) + "` must be a plain address, without user, query or fragment");
  }
  auto slash = rest.find('/');
  // Without a slash, find() gives npos and substr() takes the whole rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return unexpected("`" + std::string(url) + "` has a broken IPv6 address");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return unexpected("`" + std::string(url) + "` has a broken port");
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return unexpected("`" + std::string(url) + "` names no host");
  if (!port.empty()) {
    unsigned n = 0;
    // Only 1 to 65535 passes. The plus sign is refused separately because the port is kept as text
    // and ends up in the Host header.
    if (parse_decimal(port, n) != DecimalText::Ok || n == 0 || n > 65535 || port.starts_with('+')) {
      return unexpected("`" + std::string(url) + "` has a broken port");
    }
  }
  // Checked once the host is known, so that requests and their credentials do not cross a network
  // unencrypted.
  if (!base.tls && !is_loopback_host(host)) {
    return unexpected("plain http is only for this machine's own addresses; use https for " + std::string(host));
  }
  base.host = std::string(host);
  base.port = port.empty() ? (base.tls ? "443" : "80") : std::string(port);
  base.path = std::string(path);
  return base;
}

// The first match wins, whatever its case. The view points into this reply and must not outlive
// it; a missing header and an empty one look the same.
std::string_view HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals_ascii(key, name)) return value;
  }
  return {};
}

// The default port is left out: 443 with TLS gives "example.com", while 8443 gives
// "example.com:8443". A colon in the host marks an IPv6 address, which needs brackets to keep it
// apart from the port.
std::string BaseAddress::authority() const {
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == (tls ? "443" : "80") ? name : name + ":" + port;
}

std::string BaseAddress::url(std::string_view other_path, bool websocket) const {
  std::string scheme = websocket ? (tls ? "wss://" : "ws://") : (tls ? "https://" : "http://");
  return scheme + authority() + std::string(other_path);
}

// The streams refer to io and tls, so those two are declared first and destroyed last. At most one
// of plain and secure is set, depending on the base address.
struct HttpConnection::Impl {
  asio::io_context io{1};
  ssl::context tls{ssl::context::tls_client};
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;

  // Call it only while a stream exists: without a secure one it dereferences plain.
  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  bool open() const { return plain.has_value() || secure.has_value(); }
  void close() {
    beast::error_code ignored;
    if (secure) beast::get_lowest_layer(*secure).socket().close(ignored);
    if (plain) plain->socket().close(ignored);
    secure.reset();
    plain.reset();
    // Bytes left over from the old connection must not be read as the start of a reply on the next
    // one.
    buffer.clear();
  }

  // Runs one asynchronous step to its end; the stream's expiry bounds how long it may take.
  template <class Start>
  beast::error_code run(Start&& start) {
    beast::error_code result;
    // The handler writes to a local by reference, which holds because run() returns only after the
    // handler has been called. The extra parameters swallow what some steps also pass, such as an
    // endpoint or a byte count.
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // A context that has run out of work stays stopped, and without a restart the next run() would
    // return at once with the step unfinished.
    io.restart();
    io.run();
    return result;
  }
};

HttpConnection::HttpConnection(BaseAddress base, std::chrono::milliseconds timeout)
    : base_(std::move(base)), impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  impl_->tls.set_default_verify_paths();
  // Without this the handshake would accept a certificate that no known authority has signed.
  impl_->tls.set_verify_mode(ssl::verify_peer);
}

HttpConnection::~HttpConnection() { impl_->close(); }

Expected<HttpReply, TransportError> HttpConnection::send(std::string_view method, std::string_view target,
                                                         const Headers& headers, std::string_view body) {
  Impl& s = *impl_;
  // Closes before it reports, because a stream that failed midway may hold half a message. The
  // timeout flag is set only when the stream's own expiry ended the step.
  auto failed = [&](std::string what, const beast::error_code& ec) -> Expected<HttpReply, TransportError> {
    s.close();
    return unexpected(TransportError{what + " " + base_.host + ": " + ec.message(), ec == beast::error::timeout});
  };

  if (!s.open()) {
    tcp::resolver resolver(s.io);
    beast::error_code ec;
    auto endpoints = resolver.resolve(base_.host, base_.port, ec);
    if (ec) return failed("cannot resolve", ec);
    if (base_.tls) {
      s.secure.emplace(s.io, s.tls);
      // The certificate must name the host, and the host is named in the handshake (SNI).
      s.secure->set_verify_callback(ssl::host_name_verification(base_.host));
      // Must come before the handshake, whose first message carries the name. OpenSSL reports
      // failure as zero and leaves the reason in its error queue.
      if (!SSL_set_tlsext_host_name(s.secure->native_handle(), base_.host.c_str())) {
        return failed("cannot name the host to", beast::error_code(static_cast<int>(::ERR_get_error()),
                                                                   asio::error::get_ssl_category()));
      }
    } else {
      s.plain.emplace(s.io);
    }
    // One deadline covers both the connect and the handshake.
    s.lowest().expires_after(s.timeout);
    ec = s.run([&](auto handler) { s.lowest().async_connect(endpoints, std::move(handler)); });
    if (ec) return failed("cannot connect to", ec);
    s.lowest().socket().set_option(tcp::no_delay(true), ec);
    if (s.secure) {
      ec = s.run([&](auto handler) { s.secure->async_handshake(ssl::stream_base::client, std::move(handler)); });
      if (ec) return failed("the TLS handshake failed with", ec);
    }
  }

  http::request<http::string_body> req;
  req.method_string(beast::string_view(method.data(), method.size()));
  req.target(beast::string_view(target.data(), target.size()));
  req.version(11);
  req.set(http::field::host, base_.authority());
  req.set(http::field::user_agent, "moonwake");
  req.set(http::field::accept, "application/json");
  // set() replaces a field of the same name, so callers can override the defaults above, and of
  // two equal names the later one wins. Content-Type is set afterwards and takes precedence when
  // there is a body.
  for (const auto& [name, value] : headers) req.set(name, value);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = std::string(body);
  }
  // Derives the length header from the body, so it has to follow the body's assignment.
  req.prepare_payload();

  // A fresh deadline for the write and the read together; on a kept connection the earlier one may
  // already have passed.
  s.lowest().expires_after(s.timeout);
  beast::error_code ec = s.run([&](auto handler) {
    if (s.secure) {
      http::async_write(*s.secure, req, std::move(handler));
    } else {
      http::async_write(*s.plain, req, std::move(handler));
    }
  });
  if (ec) return failed("cannot send to", ec);

  http::response_parser<http::string_body> parser;
  // A longer body ends the read with an error, which closes the connection.
  parser.body_limit(max_reply_bytes);
  ec = s.run([&](auto handler) {
    if (s.secure) {
      // The buffer belongs to the connection, not to this call, because a read may take in more
      // bytes than the reply needs.
      http::async_read(*s.secure, s.buffer, parser, std::move(handler));
    } else {
      http::async_read(*s.plain, s.buffer, parser, std::move(handler));
    }
  });
  if (ec) return failed("no whole reply from", ec);
  auto& res = parser.get();
  HttpReply reply{res.result_int(), std::move(res.body()), {}};
  for (const auto& field : res) reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // The peer will not serve another request here, so closing now makes the next send() connect
  // anew instead of failing on a dead stream.
  if (!res.keep_alive()) s.close();
  return reply;
}

}  // namespace moonwake::net
