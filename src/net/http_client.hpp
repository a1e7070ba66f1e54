// One persistent HTTP/1.1 connection to an outside service (or a stand-in on this machine): TLS
// with the system's certificate store and the host's name checked, plain HTTP to loopback
// addresses only. Requests on one connection go one at a time; each waits at most the time-out.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/expected.hpp"

namespace moonwake::net {

// Where an API lives: "https://host[:port]/trade-api/v2" or, for a loopback host only,
// "http://127.0.0.1:port/trade-api/v2".
struct BaseAddress {
  bool tls = true;
  std::string host;
  std::string port;
  std::string path;  // without a trailing slash: "/trade-api/v2"

  // "host[:port]" as a Host header and an address write it: an IPv6 host in brackets, the port
  // left out when it is the scheme's own.
  std::string authority() const;
  // The same host's address for another path, as the WebSocket's address follows the REST one.
  std::string url(std::string_view other_path, bool websocket = false) const;
};

// A path segment or query value percent-encoded but for the characters RFC 3986 leaves
// unreserved and those of `also_plain` (a service whose lists and times read better plainly).
std::string percent_encode(std::string_view value, std::string_view also_plain = {});

// Refuses anything but https, or http to a loopback host; user info, queries and fragments.
Expected<BaseAddress, std::string> parse_base_address(std::string_view url);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  std::string body;
  Headers headers;  // as the reply gave them, in order

  // The value of the first header of this name (case-insensitive); empty when there is none.
  std::string_view header(std::string_view name) const;
};

struct TransportError {
  std::string message;
  bool timed_out = false;
};

class HttpConnection {
 public:
  HttpConnection(BaseAddress base, std::chrono::milliseconds timeout);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends one request (target: the path from the root, with its query) and reads the reply,
  // connecting first when there is no open connection. `headers` are added to (or replace) the
  // defaults: Host, User-Agent, Accept: application/json. A connection that fails is closed, so
  // the next request opens a new one.
  Expected<HttpReply, TransportError> send(std::string_view method, std::string_view target, const Headers& headers,
                                           std::string_view body);

  const BaseAddress& base() const { return base_; }

 private:
  struct Impl;
  BaseAddress base_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace moonwake::net
