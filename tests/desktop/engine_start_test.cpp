// Reading the engine's port from the window's configuration, and the health probe's limits.
#include "desktop/engine_start.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace moonwake::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ConfiguredPort, ReadsThePortKeyOrFallsBackToTheDefault) {
  // One path serves all rows, since each write replaces the previous text. The process id keeps
  // parallel runs apart.
  const fs::path file = fs::temp_directory_path() / ("moonwake-port-" + std::to_string(::getpid()) + ".toml");
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  // 65535 is the largest port that fits. 70000 must be caught before it is narrowed to 16 bits,
  // where it would turn into 4464.
  const Case cases[] = {
      {"port = 4100\n", 4100},
      {"jwt_secret = \"s\"\nport = 65535\n", 65535},
      {"jwt_secret = \"s\"\n", default_engine_port},                 // no key
      {"port = 0\n", default_engine_port},                           // out of range
      {"port = 70000\n", default_engine_port},                       // out of range
      {"port = \"4100\"\n", default_engine_port},                    // not an integer
      {"port = = 4100\n", default_engine_port},                      // not TOML at all
      {"[server]\nport = 4100\n", default_engine_port},              // not the top-level key
  };
  for (const auto& c : cases) {
    std::ofstream(file) << c.text;
    EXPECT_EQ(configured_port(file), c.port) << c.text;
  }
  fs::remove(file);
  EXPECT_EQ(configured_port(file), default_engine_port) << "a missing file";
  EXPECT_EQ(configured_port(std::nullopt), default_engine_port);
}

// A loopback listener that accepts (through the backlog) and never answers.
struct SilentListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  SilentListener() {
    // The port stays zero, so the system picks a free one at bind, and getsockname below reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

TEST(EngineAnswers, NothingListeningOrASilentListenerIsNoAnswerWithinTheLimit) {
  // The inner block borrows a free port and closes its listener again, which leaves a port number
  // where nothing is expected to listen.
  std::uint16_t closed = 0;
  {
    SilentListener taken;
    closed = taken.port;
  }
  EXPECT_FALSE(engine_answers(closed, 500ms));

  SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine_answers(silent.port, 300ms));
  const auto spent = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe really waited for an answer instead of failing at once.
  // It sits 50 ms under the limit of 300 ms as slack, and the upper bound leaves room for a slow
  // machine.
  EXPECT_GE(spent, 250ms);
  EXPECT_LT(spent, 2s) << "the probe does not wait past its limit";
}

TEST(StartEngineDetached, AProgramThatIsNotThereIsNotStarted) {
  // Although the engine would run detached, a failed launch still has to reach the caller as
  // false.
  EXPECT_FALSE(start_engine_detached("/nonexistent/moonwake-engine", std::nullopt));
}

}  // namespace
}  // namespace moonwake::desktop
