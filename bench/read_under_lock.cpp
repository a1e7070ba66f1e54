// Read-route latency while another process holds the store's write lock and configuration
// writes wait for it, beside the same routes on an idle service. Goal: under the lock, the p99 of
// every read route stays under 50 ms.
//   bench_read_under_lock [--trades N] [--hold SECONDS] [--writers N] [--requests N] [--store PATH]
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "api/server.hpp"
#include "engine/host.hpp"
#include "sample_store.hpp"
#include "support/http_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace moonwake;

// The p99 must be strictly below this; exactly 50 ms misses the goal.
constexpr double goal_ms = 50;

// The position in this list is the route's index in each set of samples, from measure through to
// the table.
const std::vector<std::pair<std::string, std::string>> routes = {
    {"dashboard", "/api/v1/dashboard"},
    {"signals", "/api/v1/signals"},
    {"trades/recent", "/api/v1/trades/recent"},
    {"config", "/api/v1/config"},
};

// Every write sends this same body, so repeated PUTs leave the same configuration however many get
// through.
const std::string config_body =
    R"({"config":{"min_edge":0.1,"max_position_size":25,"max_daily_exposure":60,"kelly_fraction":0.12,)"
    R"("require_approval":false,"enable_yes_trading":true,"daily_stop_loss":25,"min_balance_to_trade":15,)"
    R"("categories":{"weather_enabled":true,"political_enabled":true,"nhl_enabled":true,"nba_enabled":false,)"
    R"("mlb_enabled":true}}})";

// An empty list gives 0, which happens for the refused waits when no write was refused. The cap on
// the index lets p = 1.0 return the largest sample.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The other process: takes the write lock, says so on stdout, holds it, lets go.
int hold_lock(const char* path, double seconds) {
  sqlite3* db = nullptr;
  // BEGIN EXCLUSIVE takes the lock at once, where a plain BEGIN would wait until the first write.
  if (sqlite3_open(path, &db) != SQLITE_OK || sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot lock %s: %s\n", path, sqlite3_errmsg(db));
    return 1;
  }
  // The byte goes out only once the lock is held, since the parent starts its measurements on it.
  // A direct write avoids stdio's buffer, which would keep the byte back while this process
  // sleeps.
  if (::write(1, "L", 1) != 1) return 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Nothing was written, so the rollback only releases the lock.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

}  // namespace

// Measures the routes on the idle service first, then starts a copy of this program to hold the
// lock, keeps writers busy and measures the same routes again. It returns 0 if every route met the
// goal, 3 if one missed it, and 1 on a failure.
int main(int argc, char** argv) {
  // The copy started below enters here and must do so before any store or service is set up. Its
  // three arguments are the flag, the store's path and the seconds to hold.
  if (argc == 4 && std::string(argv[1]) == "--hold-lock") return hold_lock(argv[2], std::stod(argv[3]));

  int trades = 10000, writers = 4, requests = 300;
  double hold = 10;
  std::filesystem::path store_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--trades") trades = std::stoi(argv[i + 1]);
    if (a == "--hold") hold = std::stod(argv[i + 1]);
    if (a == "--writers") writers = std::stoi(argv[i + 1]);
    if (a == "--requests") requests = std::stoi(argv[i + 1]);
    if (a == "--store") store_path = argv[i + 1];
  }
  const bench::StoreFile store(store_path, "lock");

  auto pool = bench::open_sample_pool(store.path(), trades);
  if (!pool) return 1;

  auto server = bench::start_service(pool);
  if (!server) return 1;
  std::uint16_t port = server->port();
  std::string auth = "Bearer " + *auth::create_owner_token(bench::service_secret);

  // Each route in turn on one keep-alive connection, until `until` or `count` requests a route.
  auto measure = [&](std::vector<std::vector<double>>& ms, Clock::time_point until, int count) {
    test::Connection conn(port, std::chrono::seconds(60));
    // With a count of 0 only the deadline ends the loop. It is checked after a full round, so
    // every route gets the same number of samples and at least one.
    for (int n = 0; count == 0 || n < count; ++n) {
      for (std::size_t r = 0; r < routes.size(); ++r) {
        auto t0 = Clock::now();
        conn.send(test::request_text(port, "GET", routes[r].second, {{"Authorization", auth}}, {}));
        auto reply = conn.read_response();
        if (!reply || reply->status != 200) {
          std::fprintf(stderr, "%s failed\n", routes[r].second.c_str());
          std::exit(1);
        }
        ms[r].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      if (count == 0 && Clock::now() >= until) break;
    }
  };

  std::vector<std::vector<double>> idle(routes.size()), locked(routes.size());
  std::vector<std::vector<double>> warm(routes.size());
  // The warm-up samples are thrown away. With a count above 0 the deadline is never read, so an
  // empty time point will do.
  measure(warm, {}, 50);
  measure(idle, {}, requests);

  // The other process, started by exec'ing this program, tells us once it holds the lock.
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  // Formatted before the fork, because a child of a process with several threads should do little
  // more than exec. A hold of 10 becomes "10.000000", which std::stod reads back.
  std::string hold_text = std::to_string(hold);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::dup2(ready[1], 1);
    const char* args[] = {"/proc/self/exe", "--hold-lock", store.path().c_str(), hold_text.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char**>(args));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the holder reports. If it exits without the lock, the read returns 0 instead of
  // hanging, but only because the parent has closed its own write end first.
  if (::read(ready[0], &byte, 1) != 1) {
    std::fprintf(stderr, "the lock holder did not start\n");
    return 1;
  }
  ::close(ready[0]);
  // Counted from the arrival of the byte, slightly after the holder began its sleep, so the real
  // release may come a little earlier than this.
  auto lock_ends = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hold));

  // Configuration writes kept in flight while the lock is held: each waits out the busy timeout.
  std::atomic<bool> lock_gone{false};
  std::atomic<int> refused{0}, stored{0};
  std::mutex waits_mutex;
  // Shared by the writers and guarded by waits_mutex; the counters beside it are atomic and need
  // no lock.
  std::vector<double> refused_after_ms;
  std::vector<std::thread> writing;
  for (int w = 0; w < writers; ++w) {
    writing.emplace_back([&] {
      // Each writer sends its next PUT as soon as the last is answered, on a new connection. The
      // flag is checked only between PUTs, so one in flight is still completed.
      while (!lock_gone) {
        test::Connection conn(port, std::chrono::seconds(120));
        auto t0 = Clock::now();
        conn.send(test::request_text(port, "PUT", "/api/v1/config",
                                     {{"Authorization", auth}, {"Content-Type", "application/json"}}, config_body));
        auto reply = conn.read_response();
        // Success is judged by how the body begins, not by the status. Any other reply, or none,
        // counts as refused.
        if (reply && reply->body.starts_with(R"({"ok":true)")) {
          ++stored;
        } else {
          ++refused;
          std::lock_guard lock(waits_mutex);
          refused_after_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writes are queued
  // Stops 200 ms before the expected release, so that the samples fall while the lock is held.
  // With a 10 s hold, that leaves about 9.6 s of measuring.
  measure(locked, lock_ends - std::chrono::milliseconds(200), 0);
  ::waitpid(holder, nullptr, 0);
  // Set only after the holder has exited, so the writers keep up their load for the whole hold.
  // Writes still waiting then may find the lock free and be stored.
  lock_gone = true;
  for (auto& t : writing) t.join();

  std::printf("\nstore: %d trades; lock held by another process for %.1f s; %d clients keep a configuration PUT "
              "in flight\n\n",
              trades, hold, writers);
  std::printf("| route | idle p50 ms | idle p99 ms | locked p50 ms | locked p99 ms | locked max ms | requests locked | "
              "goal met |\n|---|---|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (std::size_t r = 0; r < routes.size(); ++r) {
    double p99 = percentile(locked[r], 0.99);
    bool met = p99 < goal_ms;
    all_met = all_met && met;
    std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %zu | %s |\n", routes[r].first.c_str(),
                percentile(idle[r], 0.5), percentile(idle[r], 0.99), percentile(locked[r], 0.5), p99,
                percentile(locked[r], 1.0), locked[r].size(), met ? "yes" : "NO");
  }
  // The median covers refused writes only, and the joins above ensure that no writer is still
  // adding to the list.
  std::printf("\nconfiguration PUTs: %d refused while locked (median wait %.0f ms), %d stored\n", refused.load(),
              percentile(refused_after_ms, 0.5), stored.load());

  server->stop();
  return all_met ? 0 : 3;
}
