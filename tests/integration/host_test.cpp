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
#include "store/engine_state.hpp"

// Runs the engine binary as a child process and judges it from outside: by its exit status, its
// HTTP and live-socket replies, its log file and the SQLite store it leaves. The fixture gives
// each test its own directory. A test writes the config first, because the child is given its path
// at the start, then spawns the child and either waits for its exit or polls the health route
// before sending requests. The child's pid is the state that starting, waiting and cleaning up
// share. Where a test ends the child, the log and the store are checked once more after the exit,
// when nothing more can be written.
extern char** environ;

namespace moonwake::test {
namespace {


class Engine : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time out of each other's
  // files. Members are initialised in declaration order, so dir has to stay above config.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-host-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path config = dir / "config.toml";
  std::filesystem::path log = kept_log("engine");
  // Positive only while a started child has not been reaped. wait_exit sets it back to -1, so
  // TearDown cannot signal a number the system has since given to another process.
  pid_t pid = -1;

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override {
    // A failed ASSERT can leave the child running. SIGKILL cannot be caught, so the blocking
    // waitpid returns, and the directory is removed only once nobody writes to it.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // spawn starts a reader. An earlier config is replaced.
  void write_config(const std::string& text) { std::ofstream(config) << text; }

  void spawn(const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv{MOONWAKE_ENGINE_BIN, "--config", config.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    pid = start_logged(argv, log);
    ASSERT_GT(pid, 0);
  }

  // Waits for the process to exit; -1 if it does not within the time.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child still runs, which leads to another round
      // after 20 ms.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A death by signal becomes 128 plus its number, for example 137 for SIGKILL (9), so it
        // cannot pass for the exit codes 0 or 2 that the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid keeps its value here, so TearDown still kills the child that did not stop.
    return -1;
  }

  // Until the child listens, request may throw. That counts as not ready, and the next try follows
  // 20 ms later, with at least 5 seconds of waiting before giving up.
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

  // Reads the file anew on each call, so a polling caller sees what the child has added since.
  std::string log_text() {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the log holds `text` (a command is logged after its reply).
  bool logged(const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      if (log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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
      {"jwt_secret = \"topsecret\"\nexchange = \"nowhere\"\n", "`exchange`"},
  };
  for (const auto& c : cases) {
    // Without this the previous case's file would still be there. The case with empty text then
    // leaves --config pointing at a missing file.
    std::filesystem::remove(config);
    if (!c.config.empty()) write_config(c.config);
    spawn();
    EXPECT_EQ(wait_exit(), 2) << c.config;
    std::string text = log_text();
    EXPECT_NE(text.find(c.mention), std::string::npos) << text;
    EXPECT_NE(text.find(config.string()), std::string::npos) << text;
    // The secret must stay out of the log even when the error is about another key, as in the port
    // and exchange cases.
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    // All cases log to the same path, so a count of one also requires that each start begins with
    // an empty log.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST_F(Engine, ServesCreatesTheStoreAndStopsOnSigterm) {
  std::uint16_t port = free_port();
  write_config("jwt_secret = \"topsecret\"\nport = " + std::to_string(port) + "\nscanners = false\n");
  spawn();
  ASSERT_TRUE(wait_ready(port)) << log_text();

  auto health = request(port, "GET", "/health");
  EXPECT_EQ(health.body, test::health_body);

  ::kill(pid, SIGTERM);
  // Exit code 0 shows an orderly stop: a process killed by SIGTERM (15) would give 143.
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
  // The sum is exact, 25, so a table added to the schema has to be counted here too.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 15 + 2 + 2 + 6)
      << "the engine's tables, the portfolio summary's, the approvals, the markets' events and the weather archive's";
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

  // The service alone: no paper exchange to start and stop before the port is found taken.
  write_config("jwt_secret = \"s\"\nport = " + std::to_string(port) + "\nexchange = \"none\"\n");
  spawn();
  int status = wait_exit();
  ::close(holder);
  EXPECT_NE(status, 0);
  // wait_exit reports a timeout as -1, which the check for a non-zero status alone would accept.
  EXPECT_NE(status, -1);
  EXPECT_NE(log_text().find("already in use"), std::string::npos) << log_text();
}

// With exchange = "none" the binary is the service alone over a store another engine fills: no
// exchange of any kind, nothing written or announced of its own while the paper exchange's
// account checks would have come and gone, and the commands meant for a trading engine are only
// logged. With --demo the store still gets its sample history.
TEST_F(Engine, WithNoExchangeItServesTheStoreAloneAndAnnouncesNothing) {
  const std::filesystem::path store = dir / "moonwake.db";
  auto balance = [&] {
    auto conn = store::Connection::open(store.string(), false);
    EXPECT_TRUE(conn) << conn.error().message;
    return conn ? store::state_value(**conn, "balance") : std::nullopt;
  };
  // Signed with the same secret that goes into the config below; with another one the owner's
  // requests would be refused.
  const std::string token = *auth::create_owner_token(test_secret);
  const std::vector<Header> owner{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};

  for (bool demo : {false, true}) {
    SCOPED_TRACE(demo ? "--demo" : "without --demo");
    // The second pass must not find the first pass's balance or files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!demo) {
      // The other engine's store: its balance is that engine's to write.
      auto conn = store::Connection::open(store.string());
      ASSERT_TRUE(conn) << conn.error().message;
      ASSERT_TRUE(engine::ensure_schema(**conn));
      ASSERT_TRUE((*conn)->exec("INSERT INTO engine_state (key, value) VALUES ('balance', '123.45')"));
    }
    std::uint16_t port = free_port();
    write_config("jwt_secret = \"" + test_secret + "\"\nport = " + std::to_string(port) + "\nexchange = \"none\"\n");
    spawn(demo ? std::vector<std::string>{"--demo", "--demo-seed", "7"} : std::vector<std::string>{});
    ASSERT_TRUE(wait_ready(port)) << log_text();
    // Read once the child is ready and compared again after its exit. In demo mode the value
    // itself does not matter, only that it stays the same.
    const auto before = balance();
    if (!demo) {
      EXPECT_EQ(before, "123.45");
    }

    {
      WsClient live(port, {}, std::chrono::seconds(4));
      ASSERT_EQ(live.status(), 101);
      auto greeting = live.next_text();
      ASSERT_TRUE(greeting && greeting->starts_with(R"({"type":"Connected")")) << greeting.value_or("nothing");
      auto heard = live.next_text();
      EXPECT_FALSE(heard) << "announced by the engine on its own: " << *heard;
    }

    auto status = body_of(request(port, "GET", "/api/v1/exchange/status", owner));
    for (auto [field, expected] : {std::pair{"environment", "none"}, std::pair{"live", "false"},
                                   std::pair{"trading_enabled", "false"}, std::pair{"connected", "false"},
                                   std::pair{"last_error", "null"}, std::pair{"key_problem", "null"},
                                   std::pair{"key_file_state", "missing"}}) {
      EXPECT_EQ(text_at(status, std::string("data.") + field), expected) << field;
    }
    EXPECT_EQ(text_at(status, "data.key_file"), (dir / "keys" / "kalshi-private.pem").string());
    auto trades = body_of(request(port, "GET", "/api/v1/trades", owner));
    // Comparing with demo checks both directions: trades with --demo, none without it.
    EXPECT_EQ(count_at(trades, "data.trades") > 0, demo) << "sample history in demo mode only";

    // Someone listens for the commands, and says nothing comes of them.
    for (const char* target : {"/api/v1/scan/trigger", "/api/v1/positions/close-all"}) {
      auto r = request(port, "POST", target, owner, target == std::string("/api/v1/scan/trigger") ? "{}" : "");
      // The live client above is already gone, so an accepted command means that the process has a
      // listener of its own; without one these routes answer with an error.
      EXPECT_NE(r.body.find(R"("ok":true)"), std::string::npos) << target << ": " << r.body;
    }
    EXPECT_TRUE(logged("ScanTrigger received: all (no scan runs: no trading engine runs in this process "
                       "(exchange = \"none\"))"))
        << log_text();
    EXPECT_TRUE(logged("CloseAllPositions received (no order is placed: no trading engine runs in this process"))
        << log_text();

    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(), 0) << log_text();
    EXPECT_EQ(balance(), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "paper-account.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "paper-key.pem"));
    // The child has exited, so the absence holds for its whole run.
    EXPECT_EQ(log_text().find("paper exchange"), std::string::npos) << log_text();
  }
}

}  // namespace
}  // namespace moonwake::test
