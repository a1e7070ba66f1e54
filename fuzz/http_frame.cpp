// The HTTP frame fed raw bytes: the real engine host (every route, a scratch store) is started
// once on a free loopback port, and each input is written to a new connection, which is then
// read until the engine closes it.
//
// "@token@" in an input stands for an owner token signed when the run starts, so requests in
// the corpus get past the token check however old they are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "check.hpp"
#include "engine/host.hpp"
#include "shared/log.hpp"

using namespace moonwake;
using fuzz::check;

namespace {

constexpr std::string_view placeholder = "@token@";

engine::Host* host = nullptr;  // stopped when the process exits
std::filesystem::path folder;
std::string owner_token;

std::string with_token(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 256);
  for (std::size_t at = 0;;) {
    std::size_t found = input.find(placeholder, at);
    out.append(input.substr(at, found - at));
    if (found == std::string_view::npos) return out;
    out += owner_token;
    at = found + placeholder.size();
  }
}

// Writes the bytes, ends the sending side, and answers what came back until the engine closed.
std::string round_trip(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "a socket");
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "the engine still accepts connections");
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the engine refused and closed early
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[16 * 1024];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    if (reply.size() < 64 * 1024) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::set_level(spdlog::level::off);
  std::string pattern = (std::filesystem::temp_directory_path() / "moonwake-fuzz-frame-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "a scratch folder");
  folder = pattern;

  engine::EngineConfig config;
  config.jwt_secret = "fuzz-secret-0123456789abcdef0123";
  config.database = folder / "moonwake.db";
  config.port = 0;  // any free loopback port: never one a running engine or another test holds
  // The paper exchange reads public market data from where nothing listens, never the internet.
  config.exchange.market_data_url = "http://127.0.0.1:9/trade-api/v2";
  auto started = engine::Host::start(config, {});
  if (!started) {
    std::fprintf(stderr, "the engine did not start: %s\n", started.error().message.c_str());
    std::abort();
  }
  host = started->release();
  owner_token = *auth::create_owner_token(config.jwt_secret);
  // Exit handlers run last first: registered after OpenSSL set up its own, this stops the
  // engine's threads before OpenSSL is torn down under them.
  std::atexit([] {
    delete host;
    host = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request = with_token(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string reply = round_trip(host->port(), request);
  // Whatever came in, what goes out is HTTP (or nothing at all), and no handler failed on it.
  check(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "), "the reply is HTTP");
  check(reply.find(R"({"ok":false,"data":null,"error":"Internal error"})") == std::string::npos,
        "no handler throws");
  return 0;
}
