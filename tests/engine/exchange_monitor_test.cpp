// The exchange status as the Settings key card reads it: the key file's state with its fix, and
// the link's last sync or error.
#include "engine/bus/exchange_monitor.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "exchange/signing.hpp"

namespace moonwake::bus {
namespace {

namespace fs = std::filesystem;

class Monitor : public ::testing::Test {
 protected:
  // The process id keeps two runs of the test program apart, but the tests of one run share this
  // path, so each must leave it empty for the next.
  fs::path dir = fs::temp_directory_path() / ("moonwake-monitor-" + std::to_string(::getpid()));
  fs::path key = dir / "keys" / "kalshi-private.pem";
  // Makes only the folder. The key file itself starts out missing, which the first expectations
  // rely on.
  void SetUp() override { fs::create_directories(key.parent_path()); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Monitor, TheKeyFilesStateAndItsFixAreReadAfresh) {
  // One monitor lives through the whole test while the file changes under it. A state remembered
  // from construction would stay "missing" and fail the later steps.
  ExchangeMonitor monitor("demo", false, true, key);
  auto missing = monitor.report(false);
  EXPECT_EQ(missing.key_file_state, "missing");
  EXPECT_EQ(missing.key_file, key.string());
  EXPECT_NE(missing.key_problem->find(key.string()), std::string::npos);

  ASSERT_TRUE(exchange::SigningKey::create(key));
  // Adds the group's read bit to whatever mode the new key has; that one bit is enough for the
  // warning.
  fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
  auto open = monitor.report(true);
  EXPECT_EQ(open.key_file_state, "readable_by_others");
  EXPECT_NE(open.key_problem->find("chmod 600"), std::string::npos);

  // Without an option, permissions replaces the whole mode, so this leaves exactly 600.
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  auto ok = monitor.report(true);
  EXPECT_EQ(ok.key_file_state, "ok");
  EXPECT_EQ(ok.key_problem, std::nullopt);
  EXPECT_TRUE(ok.key_id_set);

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // report reads it. Truncating keeps the mode at 600, so only the content can change the state.
  std::ofstream(key, std::ios::trunc) << "not a key";
  EXPECT_EQ(monitor.report(true).key_file_state, "not_a_key");
}

// With no exchange the key is needed by nothing: its file is still told, but not as a problem.
TEST_F(Monitor, WithoutAnExchangeAMissingKeyIsNoProblem) {
  ExchangeMonitor monitor("none", false, false, key);
  auto report = monitor.report(false);
  EXPECT_EQ(report.environment, "none");
  EXPECT_FALSE(report.trading_enabled);
  EXPECT_FALSE(report.connected);
  EXPECT_EQ(report.key_file, key.string());
  EXPECT_EQ(report.key_file_state, "missing");
  EXPECT_EQ(report.key_problem, std::nullopt);
  EXPECT_EQ(report.last_error, std::nullopt);
}

TEST_F(Monitor, ASyncConnectsAndAFailureSaysWhy) {
  ExchangeMonitor monitor("production", true, true, key);
  EXPECT_FALSE(monitor.report(false).connected);
  monitor.synced(now(), 1000.0, true);
  auto synced = monitor.report(false);
  EXPECT_TRUE(synced.connected);
  EXPECT_EQ(synced.balance, 1000.0);
  EXPECT_TRUE(synced.last_sync);
  monitor.failed("HTTP 503 service_unavailable");
  auto failed = monitor.report(false);
  EXPECT_FALSE(failed.connected);
  EXPECT_EQ(failed.last_error, "HTTP 503 service_unavailable");
  // A failure ends the connection but keeps the time of the last good sync.
  EXPECT_EQ(failed.last_sync, synced.last_sync);
  EXPECT_TRUE(failed.live);
}

}  // namespace
}  // namespace moonwake::bus
