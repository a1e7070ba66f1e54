// The moonwake-engine binary: start-up errors, serving, the store it creates, stopping on a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "integration/service.hpp"
#include "support/kept_logs.hpp"
#include "support/process.hpp"

extern char** environ;

namespace moonwake::test {
namespace {


class Engine : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-host-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path config = dir / "config.toml";
  std::filesystem::path log = kept_log("engine");
  pid_t pid = -1;

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }

  void write_config(const std::string& text) { std::ofstream(config) << text; }

  void spawn() {
    pid = start_logged({MOONWAKE_ENGINE_BIN, "--config", config.string()}, log);
    ASSERT_GT(pid, 0);
  }

  // Waits for the process to exit; -1 if it does not within the time.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool wait_ready(std::uint16_t port) {
    for (int i = 0; i < 250; ++i) {
      try {
        if (request(port, "GET", "/health").status == 200) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string log_text() {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Engine, StartUpErrorsExitTwoWithOneLineNamingKeyAndFile) {
  struct Case {
    std::string config;  // empty: no file at all
    std::string mention;
  };
  const Case cases[] = {
      {"", "config.toml"},
      {"port = 4000\n", "`jwt_secret`"},
      {"jwt_secret = \"\"\n", "`jwt_secret`"},
      {"jwt_secret = \"topsecret\"\nport = 99999\n", "`port`"},
      {"jwt_secret = \"topsecret\"\nport = \"x\"\n", "`port`"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(config);
    if (!c.config.empty()) write_config(c.config);
    spawn();
    EXPECT_EQ(wait_exit(), 2) << c.config;
    std::string text = log_text();
    EXPECT_NE(text.find(c.mention), std::string::npos) << text;
    EXPECT_NE(text.find(config.string()), std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST_F(Engine, ServesCreatesTheStoreAndStopsOnSigterm) {
  std::uint16_t port = free_port();
  write_config("jwt_secret = \"topsecret\"\nport = " + std::to_string(port) + "\n");
  spawn();
  ASSERT_TRUE(wait_ready(port)) << log_text();

  auto health = request(port, "GET", "/health");
  EXPECT_EQ(health.body, test::health_body);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(), 0);
  std::string text = log_text();
  EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << text;
  EXPECT_NE(text.find((dir / "moonwake.db").string()), std::string::npos) << text;
  EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "moonwake.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 15 + 2 + 1) << "the engine's tables, the portfolio summary's and the approvals";
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(Engine, PortInUseIsANonZeroExit) {
  std::uint16_t port = free_port();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  write_config("jwt_secret = \"s\"\nport = " + std::to_string(port) + "\n");
  spawn();
  int status = wait_exit();
  ::close(holder);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_NE(log_text().find("already in use"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace moonwake::test
