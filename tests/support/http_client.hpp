// A plain blocking HTTP/1.1 client over a socket, for tests that must send exact bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moonwake::test {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;             // a chunked body decoded
  std::size_t chunks = 0;       // how many chunks a chunked body came in (0: it was not chunked)
  std::string header(const std::string& name) const;
};

class Connection {
 public:
  explicit Connection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(const std::string& bytes);
  // Reads one response; nullopt when the connection closed or timed out first.
  std::optional<HttpResponse> read_response(bool head_request = false);
  // Whether the server closes the connection within the timeout (reading and dropping data).
  bool closed_by_peer();
  // Exactly n more bytes, or nullopt when the connection closed or timed out first.
  std::optional<std::string> read_bytes(std::size_t n);

 private:
  int fd_ = -1;
  std::string buffer_;
  bool fill();
};

struct Header {
  std::string name, value;
};

// A loopback port free at the time of asking.
std::uint16_t free_port();

// A socket connected to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);

// One request on a new connection. Host defaults to 127.0.0.1:port.
HttpResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::vector<Header>& headers = {}, const std::string& body = {});

std::string request_text(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<Header>& headers, const std::string& body);

}  // namespace moonwake::test
