/*
 * A small blocking HTTP/1.1 client for tests, working on plain sockets to the loopback address.
 * request does a whole exchange on a connection of its own, while Connection lets a test send raw
 * bytes and read several responses in turn. Bytes received but not yet used wait in buffer_, and
 * both read_response and read_bytes take from its front, so the order of calls decides what each
 * one sees. A failed connect throws; a closed socket, an error or a timeout while reading gives an
 * empty result.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace moonwake::test {

// Names are stored in lowercase, so they must be asked for in lowercase. A missing header and an
// empty one both give "".
std::string HttpResponse::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// The port is left at 0 for bind, which makes the kernel choose an unused one; getsockname then
// reads back its choice.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and the Connection constructor builds its message from it.
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The timeout limits each single receive or send, not a whole response. 1500 ms is split into 1 s
// and 500000 µs, and zero means waiting without limit.
Connection::Connection(std::uint16_t port, std::chrono::milliseconds timeout) {
  fd_ = connect_loopback(port);
  if (fd_ < 0) throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel may accept only part of the data, so the loop continues from what was sent.
// MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end the
// test process.
bool Connection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// False covers an orderly close, an error and an expired timeout alike.
bool Connection::fill() {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// The caller must say whether the request was HEAD, because such a reply can announce a length
// without sending a body.
std::optional<HttpResponse> Connection::read_response(bool head_request) {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  std::string head = buffer_.substr(0, end);
  // Also drops the four bytes of the blank line, so the buffer now starts with the body.
  buffer_.erase(0, end + 4);
  HttpResponse r;
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the three status digits start at index 9.
  r.status = std::stoi(status_line.substr(9, 3));
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // If a name is repeated, the last value replaces the earlier ones.
    r.headers[name] = value;
    pos = next + 2;
  }
  // 100 is an interim answer without a body; the final response follows on the same connection.
  if (r.status == 100) return read_response(head_request);
  if (!head_request && r.header("transfer-encoding") == "chunked") {
    for (;;) {
      std::size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      // Chunk sizes are hexadecimal: "1a" means 26 bytes.
      std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
      // Waits for the size line with its line break, the data and the line break after the data,
      // so the chunk can be taken out in one piece.
      while (buffer_.size() < line_end + 2 + size + 2) {
        if (!fill()) return std::nullopt;
      }
      if (buffer_.compare(line_end + 2 + size, 2, "\r\n") != 0) return std::nullopt;
      r.body.append(buffer_, line_end + 2, size);
      buffer_.erase(0, line_end + 2 + size + 2);
      // The chunk of size zero ends the body and is not counted in chunks.
      if (size == 0) return r;
      ++r.chunks;
    }
  }
  std::size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
  // These replies have no body, whatever length they announce; waiting for one would run into the
  // timeout.
  if (head_request || r.status == 204) length = 0;
  while (buffer_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  r.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return r;
}

std::optional<std::string> Connection::read_bytes(std::size_t n) {
  while (buffer_.size() < n) {
    if (!fill()) return std::nullopt;
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

// Discards whatever still arrives until the peer closes. A reset counts as closed, a timeout does
// not. It reads past buffer_, so responses still wanted must be read first.
bool Connection::closed_by_peer() {
  for (;;) {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// A Host header from the caller, in any letter case, suppresses the default one. POST and PUT
// state their length even when the body is empty.
std::string request_text(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<Header>& headers, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& h : headers) {
    if (strcasecmp(h.name.c_str(), "host") == 0) has_host = true;
  }
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) text += h.name + ": " + h.value + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT") {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;
  return text;
}

HttpResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::vector<Header>& headers, const std::string& body) {
  Connection c(port);
  // A server may answer (and stop reading) before the whole body is sent: read its answer anyway.
  c.send(request_text(port, method, target, headers, body));
  auto r = c.read_response(method == "HEAD");
  if (!r) throw std::runtime_error("no response to " + method + " " + target);
  return *r;
}

}  // namespace moonwake::test
