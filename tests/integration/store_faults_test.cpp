// The store under faults, with a real engine process: files read-only at start, a lock another
// writer holds past the busy timeout, the file deleted or replaced, the disk full. In each the
// engine stays up and reads go on; every family of writes answers a failure and stores nothing;
// once the fault is mended writes are stored again, without a restart. What each reply claims is
// read back, through the routes while the engine runs and from the file once it has stopped.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "engine/schema.hpp"
#include "service.hpp"
#include "store/query.hpp"
#include "support/kept_logs.hpp"

namespace moonwake::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string secret = "test-secret-of-a-decent-length-for-store-faults";
const std::string password = "hunter2hunter2";
const std::string signal_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string failure(const std::string& text) { return R"({"ok":false,"data":null,"error":")" + text + R"("})"; }

// How the engine is started.
struct How {
  mode_t umask = 022;
  bool bound_by_file_modes = false;  // without root's power to write any file
};

class StoreFaults : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("moonwake-faults-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path store = dir / "moonwake.db";
  fs::path log = kept_log("engine");
  fs::path mounted;
  std::uint16_t port = 0;
  pid_t pid = -1;
  std::string token = *auth::create_owner_token(secret);

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }

  // A store as the engine leaves it, with one account and one pending signal. `marker` tells
  // two such stores apart.
  static void seed(const fs::path& path, const std::string& marker, const std::string& owner_email,
                   const std::string& more_sql = {}) {
    auto conn = store::Connection::open(path.string());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(engine::ensure_schema(**conn));
    auto hash = auth::hash_password(password);
    ASSERT_TRUE(hash);
    auto inserted = store::execute(
        **conn,
        "INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES "
        "('0e5c6f4a-7b1d-4c8e-9f2a-3b4c5d6e7f80', ?, 'Owner', ?, '2026-12-15T00:00:00+00:00')",
        {owner_email, *hash});
    ASSERT_TRUE(inserted) << inserted.error().message;
    ASSERT_TRUE((*conn)->exec("INSERT INTO engine_state (key, value) VALUES ('marker', '" + marker + "');"
                              "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, "
                              "market_price, edge, confidence, reasoning, suggested_contracts, suggested_price, "
                              "status, created_at) VALUES ('" + signal_id + "', 'T', 'M', 'mlb', 'yes', 0.6, 0.5, "
                              "0.1, 0.8, 'r', 2, 0.5, 'pending', datetime('now'));" + more_sql));
  }

  // Root writes any file whatever its mode; without that capability in its bounding set, the
  // program it execs is bound by the modes like any user. Other users are bound already.
  static bool bind_by_file_modes() {
    return ::geteuid() != 0 || ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0;
  }
  static bool can_bind_by_file_modes() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(bind_by_file_modes() ? 0 : 1);
    int status = 1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Starts the engine on `store`; false when it does not answer.
  bool start(How how = {}) {
    port = free_port();
    fs::path config = dir / "config.toml";
    // The service alone, so that every write to the store is one a test asked for.
    std::ofstream(config) << "jwt_secret = \"" << secret << "\"\nport = " << port << "\ndatabase = \""
                          << store.string() << "\"\nexchange = \"none\"\n";
    std::string config_arg = config.string();
    std::string log_path = log.string();
    const char* argv[] = {MOONWAKE_ENGINE_BIN, "--config", config_arg.c_str(), nullptr};
    pid = ::fork();
    if (pid == 0) {
      ::umask(how.umask);
      int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 2);
      ::dup2(::open("/dev/null", O_WRONLY), 1);
      if (how.bound_by_file_modes && !bind_by_file_modes()) ::_exit(126);
      ::execv(MOONWAKE_ENGINE_BIN, const_cast<char**>(argv));
      ::_exit(127);
    }
    for (int i = 0; i < 250; ++i) {
      try {
        if (request(port, "GET", "/health").status == 200) return true;
      } catch (const std::exception&) {
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Stops the engine as the user would; its exit status.
  int stop() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string log_text() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t log_lines_with(const std::string& a, const std::string& b = {}) const {
    std::istringstream in(log_text());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
    }
    return n;
  }

  // A client patient enough for writes queued behind a lock, each waiting out the busy timeout.
  HttpResponse call(const std::string& method, const std::string& target, const std::vector<Header>& headers,
                    const std::string& body = {}) {
    Connection c(port, std::chrono::seconds(60));
    c.send(request_text(port, method, target, headers, body));
    auto r = c.read_response();
    EXPECT_TRUE(r) << "no answer to " << method << " " << target;
    return r ? *r : HttpResponse{};
  }
  HttpResponse get(const std::string& target) { return call("GET", target, {{"Authorization", "Bearer " + token}}); }
  HttpResponse send(const std::string& method, const std::string& target, const std::string& body) {
    return call(method, target, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
  }
  std::string read_at(const std::string& target, const std::string& path) { return text_at(body_of(get(target)), path); }

  // One write of each family, all of which the store has to take for the user's action to stand.
  struct Write {
    std::string name;
    std::function<HttpResponse()> send;
    std::string refused;  // the reply when the store refuses it, after "reason"
  };
  std::vector<Write> writes() {
    const std::string config = R"({"config":{"min_edge":0.42,"max_position_size":25,"max_daily_exposure":60,)"
                               R"("kelly_fraction":0.12,"require_approval":false,"enable_yes_trading":true,)"
                               R"("daily_stop_loss":25,"min_balance_to_trade":15,"categories":{"weather_enabled":)"
                               R"(true,"political_enabled":true,"nhl_enabled":true,"nba_enabled":false,)"
                               R"("mlb_enabled":true}}})";
    return {
        {"configuration", [=, this] { return send("PUT", "/api/v1/config", config); },
         "Failed to save configuration: "},
        {"limits", [this] { return send("PUT", "/api/v1/config/limits", R"({"max_event_exposure":12.5})"); },
         "Failed to save limits: "},
        {"scanner switch", [this] { return send("POST", "/api/v1/scanners/political/toggle", R"({"enabled":false})"); },
         "Failed to save scanner setting: "},
        {"auto-bet switch", [this] { return send("POST", "/api/v1/markets/weather/auto-bet", R"({"enabled":true})"); },
         "Failed to save auto-bet setting: "},
        {"signal approval",
         [this] { return send("POST", "/api/v1/signals/approve", R"({"signal_id":")" + signal_id + R"("})"); },
         "DB error: "},
        {"registration",
         [this] {
           return send("POST", "/api/v1/auth/register",
                       R"({"email":"new@example.com","password":")" + password + R"(","display_name":"New"})");
         },
         "Registration failed"},
        {"exchange key", [this] { return send("POST", "/api/v1/setup/kalshi-keys", R"({"api_key_id":"key-7"})"); },
         "Failed to save API key: "},
    };
  }
  // The reply of a refused write: its route's failure text, with the reason where it carries one.
  static std::string refusal(const Write& w, const std::string& reason) {
    return failure(w.refused.ends_with(": ") ? w.refused + reason : w.refused);
  }

  void expect_reads_answer() {
    for (const char* target : {"/api/v1/dashboard", "/api/v1/config", "/api/v1/config/limits", "/api/v1/signals", "/api/v1/scanners/status",
                               "/api/v1/trades", "/api/v1/setup/kalshi-keys"}) {
      auto r = get(target);
      EXPECT_EQ(r.status, 200) << target;
      EXPECT_TRUE(r.body.starts_with(R"({"ok":true,)")) << target << ": " << r.body;
    }
  }

  void expect_writes_refused(const std::string& reason) {
    for (const auto& w : writes()) EXPECT_EQ(w.send().body, refusal(w, reason)) << w.name;
  }

  void expect_writes_stored() {
    for (const auto& w : writes()) {
      auto r = w.send();
      EXPECT_TRUE(r.body.starts_with(R"({"ok":true,)")) << w.name << ": " << r.body;
    }
  }

  // Through the routes: whether the writes above are in the store the engine reads.
  void expect_writes_visible(bool stored) {
    EXPECT_EQ(read_at("/api/v1/config", "data.min_edge"), stored ? "0.42" : "0.1");
    EXPECT_EQ(read_at("/api/v1/config/limits", "data.max_event_exposure"), stored ? "12.5" : "50.0");
    EXPECT_EQ(read_at("/api/v1/scanners/status", "data.scanners[1].enabled"), stored ? "false" : "true");
    EXPECT_EQ(read_at("/api/v1/signals", "data[0].status"), stored ? "approved" : "pending");
    EXPECT_EQ(read_at("/api/v1/setup/kalshi-keys", "data.api_key_id"), stored ? "key-7" : "null");
    auto login = send("POST", "/api/v1/auth/login", R"({"email":"new@example.com","password":")" + password + "\"}");
    EXPECT_EQ(text_at(body_of(login), "ok"), stored ? "true" : "false") << login.body;
  }

  // In the file once the engine has stopped: intact, with the writes stored after the fault.
  void expect_file_holds_the_writes(const fs::path& path) {
    auto conn = store::Connection::open(path.string(), false);
    ASSERT_TRUE(conn) << conn.error().message;
    auto value = [&](const std::string& sql) {
      auto v = store::query_one<std::string>(**conn, sql, {}, [](const store::Row& r) { return r.text(0); });
      return v && *v ? **v : "<none>";
    };
    EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(value("SELECT value FROM engine_state WHERE key = 'min_edge'"), "0.42");
    EXPECT_EQ(value("SELECT value FROM engine_state WHERE key = 'max_event_exposure'"), "12.5");
    EXPECT_EQ(value("SELECT value FROM engine_state WHERE key = 'political_enabled'"), "false");
    EXPECT_EQ(value("SELECT value FROM engine_state WHERE key = 'auto_bet_weather'"), "true");
    EXPECT_EQ(value("SELECT value FROM engine_state WHERE key = 'kalshi_api_key_id'"), "key-7");
    EXPECT_EQ(value("SELECT status FROM trade_signals WHERE id = '" + signal_id + "'"), "approved");
    EXPECT_EQ(value("SELECT display_name FROM users WHERE email = 'new@example.com'"), "New");
  }

  // Retries the configuration write until it is stored, for at most five seconds; every reply
  // on the way is a refusal, never a success that did not last.
  bool stored_within_five_seconds(const std::string& reason) {
    const Write w = writes().front();
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      auto body = w.send().body;
      if (body.starts_with(R"({"ok":true,)")) return true;
      EXPECT_EQ(body, refusal(w, reason));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(StoreFaults, EngineCreatesItsStoreFilesForTheOwnerAlone) {
  ASSERT_TRUE(start({.umask = 022})) << log_text();
  for (auto suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((store.string() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "moonwake.db" << suffix;
  }
}

TEST_F(StoreFaults, ReadOnlyAtStartThenMadeWritable) {
  if (!can_bind_by_file_modes()) {
    GTEST_SKIP() << "running as root without CAP_SETPCAP: the engine cannot be kept from writing a read-only file";
  }
  seed(store, "first", "owner@example.com");
  ASSERT_EQ(::chmod(store.c_str(), 0444), 0);
  ASSERT_TRUE(start({.bound_by_file_modes = true})) << log_text();
  EXPECT_EQ(log_lines_with(" error ", store.string() + " cannot be written"), 1u) << log_text();

  expect_reads_answer();
  expect_writes_refused("attempt to write a readonly database");
  expect_writes_visible(false);

  // The user makes the store's files writable; SQLite made its -wal and -shm files like the database.
  for (auto suffix : {"", "-wal", "-shm"}) ::chmod((store.string() + suffix).c_str(), 0600);
  ASSERT_TRUE(stored_within_five_seconds("attempt to write a readonly database"));
  expect_writes_stored();
  expect_writes_visible(true);
  ASSERT_TRUE(alive());
  EXPECT_EQ(stop(), 0);
  expect_file_holds_the_writes(store);
}

TEST_F(StoreFaults, LockedByAnotherWriterLongerThanTheBusyTimeout) {
  seed(store, "first", "owner@example.com");
  ASSERT_TRUE(start()) << log_text();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Every write is sent at once, more than there are workers; they wait their turn and each
  // fails after the busy timeout. The lock is held until every one has answered.
  auto w = writes();
  std::vector<std::string> replies(w.size());
  std::atomic<bool> first_answered{false};
  std::vector<std::thread> writing;
  for (std::size_t i = 0; i < w.size(); ++i) {
    writing.emplace_back([&, i] {
      replies[i] = w[i].send().body;
      first_answered = true;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expect_reads_answer();
  EXPECT_FALSE(first_answered) << "the reads waited behind the writes";
  for (auto& t : writing) t.join();
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);

  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(replies[i], refusal(w[i], "database is locked")) << w[i].name;
  expect_writes_visible(false);
  expect_writes_stored();
  expect_writes_visible(true);
  ASSERT_TRUE(alive());
  EXPECT_EQ(stop(), 0);
  expect_file_holds_the_writes(store);
}

TEST_F(StoreFaults, DeletedOrReplacedUnderTheEngine) {
  struct Case {
    const char* name;
    bool deleted_first;  // else a new file takes the old one's place in one rename
  };
  for (const Case& c : {Case{"deleted, then a store put back", true}, Case{"replaced", false}}) {
    SCOPED_TRACE(c.name);
    log = kept_log("engine");
    fs::path replacement = dir / "replacement.db";
    seed(store, "first", "owner@example.com");
    seed(replacement, "replacement", "other@example.com",
         "INSERT INTO engine_state (key, value) VALUES ('kalshi_private_key_path', 'key.pem')");
    ASSERT_TRUE(start()) << log_text();
    // A change the first store holds only in its write-ahead log when it goes.
    ASSERT_EQ(send("POST", "/api/v1/markets/mlb/auto-bet", R"({"enabled":true})").body,
              R"({"ok":true,"data":{"category":"mlb","auto_bet":true},"error":null})");

    if (c.deleted_first) {
      ASSERT_TRUE(fs::remove(store));
      expect_writes_refused("the store file was moved or deleted");
      expect_reads_answer();
      expect_writes_visible(false);
    }
    fs::rename(replacement, store);
    ASSERT_TRUE(stored_within_five_seconds("the store file was moved or deleted")) << log_text();
    expect_writes_stored();
    expect_writes_visible(true);
    EXPECT_EQ(read_at("/api/v1/setup/kalshi-keys", "data.has_private_key"), "true") << "reads the first store";
    EXPECT_EQ(log_lines_with(" error ", "was moved or deleted"), 1u) << log_text();
    ASSERT_TRUE(alive());
    EXPECT_EQ(stop(), 0);

    expect_file_holds_the_writes(store);
    auto conn = store::Connection::open(store.string(), false);
    ASSERT_TRUE(conn);
    auto kept = store::query<std::string>(**conn, "SELECT key || '=' || value FROM engine_state WHERE key IN "
                                                  "('marker', 'auto_bet_mlb') UNION ALL SELECT email FROM users "
                                                  "ORDER BY 1",
                                          {}, [](const store::Row& r) { return r.text(0); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<std::string>{"marker=replacement", "new@example.com", "other@example.com"}));

    conn->reset();
    for (auto suffix : {"", "-wal", "-shm"}) fs::remove(store.string() + suffix);
  }
}

TEST_F(StoreFaults, DiskFull) {
  // A small disk of its own, seen only by this test and the engine it starts.
  mounted = dir / "small";
  fs::create_directories(mounted);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    mounted.clear();
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs CAP_SYS_ADMIN): the full-disk fault is not run";
  }
  store = mounted / "moonwake.db";
  seed(store, "first", "owner@example.com");
  ASSERT_TRUE(start()) << log_text();

  fs::path filler = mounted / "filler";
  {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  expect_reads_answer();
  expect_writes_refused("database or disk is full");
  expect_writes_visible(false);

  fs::remove(filler);
  ASSERT_TRUE(stored_within_five_seconds("database or disk is full"));
  expect_writes_stored();
  expect_writes_visible(true);
  ASSERT_TRUE(alive());
  EXPECT_EQ(stop(), 0);
  expect_file_holds_the_writes(store);
}

}  // namespace
}  // namespace moonwake::test
