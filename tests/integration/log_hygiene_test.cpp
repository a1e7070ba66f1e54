// What the engine binary writes to its log: values from clients stay inside their own line, and a
// weak jwt_secret is warned about without being shown.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "support/http_client.hpp"
#include "support/kept_logs.hpp"
#include "support/process.hpp"
#include "support/ws_client.hpp"


namespace moonwake::test {
namespace {

using namespace std::chrono_literals;

// A line as a client would forge it: a whole log line of its own after a line break.
const std::string forged = "2020-01-01T00:00:00.000000Z info  moonwake::api::routes::auth: owner password reset";

// The engine binary on a scratch folder and a free port, its output kept for the log audit.
class EngineLog : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-log-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path log;
  std::uint16_t port = 0;
  pid_t pid = -1;

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override {
    stop();
    std::filesystem::remove_all(dir);
  }

  void start(const std::string& secret) {
    port = free_port();
    // The service alone: no trading engine logging beside what the clients send.
    std::ofstream(dir / "config.toml") << "jwt_secret = \"" << secret << "\"\nport = " << port
                                       << "\nexchange = \"none\"\n";
    log = kept_log("engine");
    pid = start_logged({MOONWAKE_ENGINE_BIN, "--config", (dir / "config.toml").string()}, log);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 250; ++i) {
      try {
        if (request(port, "GET", "/health").status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the engine did not start:\n" << log_text();
  }

  // Stops the engine, so that everything it logged is in the file.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string log_text() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the log holds `text` (commands and handlers may log after their reply).
  bool logged(const std::string& text) const {
    for (int i = 0; i < 250; ++i) {
      if (log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Every line starts as the engine starts its lines, and none carries a control character.
  void expect_only_engine_lines() const {
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.size() > 28 && line[4] == '-' && line[10] == 'T' && line[26] == 'Z') << line;
      EXPECT_FALSE(line.starts_with(forged.substr(0, 27))) << "a forged line:\n" << line;
      for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool c1 = c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0;
        EXPECT_FALSE(c < 0x20 || c == 0x7F || c1) << "control byte " << int(c) << " in\n" << line;
      }
    }
  }
};

TEST_F(EngineLog, ARegisteredDisplayNameCannotStartALine) {
  start("hygiene-secret-0123456789abcdef0123456789abcdef");
  // A newline, a carriage return, a terminal escape and the C1 next-line character.
  const std::string name = R"(Mallory\n)" + forged + R"(\r\u001b[2K\u0085end)";
  auto r = request(port, "POST", "/api/v1/auth/register", {{"Content-Type", "application/json"}},
                   R"({"email":"mallory@example.com","password":"log-audit-password","display_name":")" + name + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_NE(r.body.find(R"("ok":true)"), std::string::npos) << r.body;
  stop();

  EXPECT_NE(log_text().find("New user registered: Mallory\\n" + forged + "\\r\\x1b[2K\\u0085end (mallory@example.com)"),
            std::string::npos)
      << log_text();
  expect_only_engine_lines();
}

TEST_F(EngineLog, AWebSocketSignalIdCannotStartALineEvenWithoutAToken) {
  start("hygiene-secret-0123456789abcdef0123456789abcdef");
  WsClient ws(port);
  ASSERT_EQ(ws.status(), 101);
  ASSERT_TRUE(ws.next_text());  // the greeting
  ASSERT_TRUE(ws.send_text(R"({"type":"ApproveSignal","data":{"signal_id":"s1\n)" + forged + R"(","contracts":1}})"));
  ASSERT_TRUE(ws.send_text(R"({"type":"RejectSignal","data":{"signal_id":"s2\r\n)" + forged + R"("}})"));
  EXPECT_TRUE(logged("Signal s2\\r\\n" + forged + " not found or already resolved")) << log_text();
  stop();

  const std::string text = log_text();
  EXPECT_NE(text.find("Signal approved via WS: s1\\n" + forged + " (contracts: 1)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signal s1\\n" + forged + " not found or already resolved"), std::string::npos) << text;
  EXPECT_NE(text.find("Signal rejected via WS: s2\\r\\n" + forged), std::string::npos) << text;
  expect_only_engine_lines();
}

TEST_F(EngineLog, AJwtSecretShorterThan32BytesIsWarnedAboutNeverShown) {
  struct Case {
    std::string secret;
    bool warned;
  };
  const Case cases[] = {
      {"hygiene-secret-x", true},
      {"hygiene-secret-0123456789abcdef", true},   // 31 bytes
      {"hygiene-secret-0123456789abcdefg", false},  // 32 bytes
      {"hygiene-secret-0123456789abcdef0123456789abcdef0123456789abcdef", false},
  };
  for (const auto& c : cases) {
    start(c.secret);
    const std::string token = *auth::create_owner_token(c.secret);
    EXPECT_EQ(request(port, "GET", "/api/v1/config", {{"Authorization", "Bearer " + token}}).status, 200)
        << "tokens signed with the secret are accepted, short or not";
    stop();
    const std::string text = log_text();
    const bool warned = text.find("warning moonwake::engine::host: `jwt_secret` is shorter than 32 bytes") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.warned) << c.secret.size() << " bytes:\n" << text;
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    EXPECT_EQ(text.find("hygiene-secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace moonwake::test
