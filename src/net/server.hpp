// The HTTP frame: listens on loopback, reads requests, applies the refusals that come before a
// handler (Host, CORS, routing, credentials, Content-Type, body limit), runs handlers on the
// worker pools and writes their replies. What it serves is a Service: the frame knows neither its
// state nor its routes' handlers, and each service gives the frame's refusals its own form.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/service.hpp"
#include "shared/expected.hpp"

namespace moonwake::net {

inline constexpr std::size_t max_body_bytes = 2 * 1024 * 1024;

struct ServerOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  std::vector<std::string> allowed_origins;
  std::size_t io_threads = 2;
  std::size_t workers = 4;
  std::size_t hashers = 2;  // password hashes at once
  std::size_t header_limit = 16 * 1024;
  std::chrono::milliseconds read_timeout{30'000};   // waiting for a request, then reading its body
  std::chrono::milliseconds write_timeout{30'000};
  std::chrono::milliseconds shutdown_grace{5'000};  // how long requests in flight may finish
  // Connections open at once, WebSocket sessions included. At the limit a new connection takes
  // the place of the one that has waited longest for a request, or is refused when none waits.
  std::size_t max_connections = 1024;
  // Request bodies being received at once, over all connections, in bytes (each counted at its
  // declared length, a chunked one at max_body_bytes). A body that does not fit is refused (503).
  std::size_t body_budget = 64 * 1024 * 1024;
  // Memory freed after a burst is handed back to the system once no request has come for this long.
  std::chrono::milliseconds trim_after{1'000};
};

class Server {
 public:
  // Binds 127.0.0.1 (and ::1 where the machine has it) and starts serving.
  static Expected<std::unique_ptr<Server>, std::string> start(std::shared_ptr<const Service> service,
                                                                ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Stops accepting, lets requests in flight finish within the grace period, closes every
  // connection and joins the threads. Safe to call more than once.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace moonwake::net
