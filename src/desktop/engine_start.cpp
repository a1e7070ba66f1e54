/*
 * Makes sure an engine is running before the page loads. ensure_engine_running finds the
 * configuration, takes the port from it and asks that port for its health; only when nothing
 * answers does it start the engine program found beside this one and wait for it. Each probe opens
 * its own non-blocking socket and works against a single deadline, so a silent peer cannot hold up
 * the start. Failures are not reported: the function simply returns.
 */
#include "desktop/engine_start.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <toml++/toml.h>

#include "shared/config_location.hpp"

namespace moonwake::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to become ready for `events`; false when the deadline passes first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh on each pass, so a signal that interrupts poll does not extend the wait.
    // Less than a whole millisecond left counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

bool ask_health(int fd, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect usually returns before it is done. The socket turns writable on
    // success and failure alike, so SO_ERROR has to be read to tell which it was.
    if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  const std::string request = "GET /health HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string_view rest = request;
  while (!rest.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error; otherwise SIGPIPE could
    // end the whole program. A send may take only part of the text, hence the loop.
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  // The status line is all that is read.
  std::string answer;
  char buffer[256];
  // The status line can arrive in pieces. The size limit stops a peer that never ends its line.
  while (answer.find("\r\n") == std::string::npos && answer.size() < 1024) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.0 200");
}

}  // namespace

std::uint16_t configured_port(const std::optional<std::filesystem::path>& config_file) {
  if (!config_file) return default_engine_port;
  try {
    const toml::table table = toml::parse_file(config_file->string());
    const std::optional<std::int64_t> port = table["port"].value<std::int64_t>();
    // The range is checked before narrowing: 70000 would otherwise turn into port 4464. A missing,
    // unreadable or unsuitable setting gives the default port.
    if (port && *port >= 1 && *port <= 65535) return static_cast<std::uint16_t>(*port);
  } catch (const std::exception&) {
  }
  return default_engine_port;
}

bool engine_answers(std::uint16_t port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ask_health(fd, port, Clock::now() + limit);
  ::close(fd);
  return answered;
}

bool start_engine_detached(const std::filesystem::path& engine,
                           const std::optional<std::filesystem::path>& config_file) {
  if (::access(engine.c_str(), X_OK) != 0) return false;
  // Everything the children need is built before fork: only exec-safe calls run after it.
  std::vector<std::string> args{engine.string()};
  if (config_file) {
    args.emplace_back("--config");
    args.push_back(config_file->string());
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Two forks: the middle child ends at once and is reaped here, so the engine is nobody's child
  // and no zombie is left whenever it stops.
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  // setsid moves the child to a session of its own, so closing the terminal the program was
  // started from does not take the engine with it.
  if (middle == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // If one of 0 to 2 was closed, open may have returned that very number, and closing it would
      // undo the redirection.
      if (null > 2) ::close(null);
    }
    const pid_t engine_pid = ::fork();
    if (engine_pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(engine_pid < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // True means the second fork worked, not that the engine runs: a failed execv ends only the
  // grandchild, with a status not seen here. That is why the caller goes on to probe the port.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ensure_engine_running() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  std::optional<std::filesystem::path> config_file;
  if (const auto location = locate_config(std::nullopt, here); location && std::filesystem::exists(location->file, ec)) {
    // Made absolute so that the path handed to the engine does not depend on a working directory.
    config_file = std::filesystem::absolute(location->file, ec);
  }
  const std::uint16_t port = configured_port(config_file);
  if (engine_answers(port, std::chrono::milliseconds(500))) return;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  if (!start_engine_detached(self.parent_path() / "moonwake-engine", config_file)) return;
  // On a first start the engine writes the configuration the owner sign-in reads: the page loads
  // once the engine answers, or after a while in any case, to show it as unreachable.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A refused connection fails at once, so the pause below sets the pace. The deadline is checked
  // between probes, so the last one can run past it by about half a second.
  while (!engine_answers(port, std::chrono::milliseconds(500)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace moonwake::desktop
