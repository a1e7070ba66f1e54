// The trade export on a large store: the engine's resident memory before and at its peak during
// the export, the time to the first byte and the throughput, once for a reader that keeps up and
// once for one that stalls after the first chunk. Goal: the peak stays within 32 MiB of the
// resident memory before the export, whatever the number of trades.
//   bench_export [--trades N] [--store PATH] [--stall SECONDS]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "sample_store.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"


namespace {

using namespace moonwake;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr long goal_growth_kib = 32 * 1024;



// A run that fails early keeps these defaults, so a refused connection or a non-200 reply reaches
// the caller with complete false and counts as a missed goal.
struct Run {
  double first_byte_ms = 0;
  double seconds = 0;
  // Payload only: the head, the chunk size lines and the line ends after each chunk are left out.
  long long body_bytes = 0;
  long long lines = 0;
  bool complete = false;
};

// Sends the request and reads the chunked reply as it comes, keeping only counts.
Run export_once(std::uint16_t port, const std::string& token, std::chrono::milliseconds stall) {
  Run run;
  int fd = test::connect_loopback(port);
  if (fd < 0) return run;
  std::string request = "GET /api/v1/trades/export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  // The clock starts before the request is sent, so the first-byte time includes the server's work
  // on it.
  auto t0 = Clock::now();
  ::send(fd, request.data(), request.size(), 0);

  // The state outlives each recv, since a read may end anywhere, even inside a size line. For
  // "5\r\nhello\r\n0\r\n", Size sets remaining to 5, Data takes five bytes, DataEnd swallows the
  // line end, and Size then reads 0 and moves to Done.
  enum class State { Head, Size, Data, DataEnd, Done } state = State::Head;
  std::string pending;  // the head or a size line, until complete
  long long remaining = 0;
  bool stalled = false;
  std::vector<char> buf(256 * 1024);
  while (state != State::Done) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // A close or an error before the zero-size chunk leaves the state short of Done, so the run is
    // reported as incomplete.
    if (n <= 0) break;
    // Zero doubles as "not yet set", and the byte timed is the head's first, not the body's.
    if (run.first_byte_ms == 0) run.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    for (ssize_t i = 0; i < n && state != State::Done;) {
      char c = buf[static_cast<std::size_t>(i)];
      switch (state) {
        case State::Head:
          pending += c;
          ++i;
          // Body bytes that came in the same read stay in buf at i, where the next state picks
          // them up.
          if (pending.ends_with("\r\n\r\n")) {
            if (!pending.starts_with("HTTP/1.1 200")) {
              std::fprintf(stderr, "export refused:\n%s\n", pending.c_str());
              ::close(fd);
              return run;
            }
            pending.clear();
            state = State::Size;
          }
          break;
        case State::Size:
          pending += c;
          ++i;
          if (pending.ends_with("\r\n")) {
            // Sizes are hexadecimal, and stoll stops at the carriage return: "1000\r\n" gives
            // 4096.
            remaining = std::stoll(pending, nullptr, 16);
            pending.clear();
            state = remaining == 0 ? State::Done : State::Data;
          }
          break;
        case State::Data: {
          // A chunk may span several reads. With 5000 bytes owed and 3000 left in the buffer, this
          // takes 3000 and leaves 2000 for the next recv.
          long long take = std::min<long long>(remaining, n - i);
          run.lines += std::count(buf.begin() + i, buf.begin() + i + take, '\n');
          run.body_bytes += take;
          remaining -= take;
          i += take;
          if (remaining == 0) state = State::DataEnd;
          break;
        }
        case State::DataEnd:
          // The line end after a chunk is not part of its size and may itself be split between two
          // reads, so it is gathered in pending.
          pending += c;
          ++i;
          if (pending == "\r\n") {
            pending.clear();
            state = State::Size;
          }
          break;
        case State::Done:
          break;
      }
    }
    // One pause only, once some body has come. Nothing is read meanwhile, so the socket buffers
    // fill and the sender has to wait; the pause also counts in seconds and so lowers the MB/s.
    if (!stalled && run.body_bytes > 0 && stall.count() > 0) {
      stalled = true;
      std::this_thread::sleep_for(stall);
    }
  }
  run.complete = state == State::Done;
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int trades = 1'000'000;
  double stall_seconds = 2.0;
  fs::path store_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--trades") trades = std::stoi(argv[i + 1]);
    if (a == "--store") store_path = argv[i + 1];
    if (a == "--stall") stall_seconds = std::stod(argv[i + 1]);
  }
  fs::path dir = fs::temp_directory_path() / ("moonwake-bench-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Only a store made here is deleted at the end; one named with --store stays and can serve
  // another run.
  bool scratch = store_path.empty();
  if (scratch) store_path = dir / "moonwake.db";

  {
    // The block drops the pool and its connection before the engine opens the same file.
    auto pool = store::Pool::open(store_path.string(), 1);
    if (!pool) {
      std::fprintf(stderr, "cannot open %s: %s\n", store_path.c_str(), pool.error().message.c_str());
      return 1;
    }
    auto conn = (*pool)->acquire();
    if (!bench::prepare_sample_store(*conn, trades)) return 1;
  }

  // The engine in a process of its own, so that its memory is measured alone.
  const std::string secret = "bench-export-secret-of-a-decent-length";
  const std::uint16_t port = test::free_port();
  {
    std::ofstream config(dir / "config.toml");
    config << "jwt_secret = \"" << secret << "\"\ndatabase = \"" << fs::absolute(store_path).string()
           << "\"\nport = " << port << "\n"
           // The paper exchange reads no market data from the network.
           << "market_data_url = \"http://127.0.0.1:9/trade-api/v2\"\n"
           << "scanners = false\n";
  }
  const std::string log_path = (dir / "engine.log").string();
  const pid_t engine = test::start_logged({MOONWAKE_ENGINE_BIN, "--config", (dir / "config.toml").string()}, log_path);
  if (engine < 0) {
    std::fprintf(stderr, "cannot start %s\n", MOONWAKE_ENGINE_BIN);
    return 1;
  }
  // Waiting for the exit matters as well as the signal: the scratch directory is removed
  // afterwards, and the engine's log and perhaps its store are in it.
  auto stop_engine = [&] {
    ::kill(engine, SIGTERM);
    int status = 0;
    ::waitpid(engine, &status, 0);
  };
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A request that throws counts as "not up yet". The 200 tries, 50 ms apart, give the engine at
    // least 10 s to start.
    try {
      up = test::request(port, "GET", "/health").status == 200;
    } catch (const std::exception&) {
    }
  }
  if (!up) {
    std::fprintf(stderr, "the engine did not answer; see %s\n", log_path.c_str());
    stop_engine();
    return 1;
  }
  // Signed with the secret written to the engine's config, so both sides must keep using the same
  // one.
  const std::string token = *auth::create_owner_token(secret);
  // Warm the pool's connections and statement caches before the baseline is taken.
  for (int i = 0; i < 20; ++i) {
    test::request(port, "GET", "/api/v1/trades?limit=200", {{"Authorization", "Bearer " + token}});
  }
  (void)export_once(port, token, std::chrono::milliseconds(0));

  std::printf("\n| reader | trades | rows | MB | seconds | MB/s | first byte ms | RSS before MiB | peak MiB | growth MiB |"
              " goal met |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (auto stall : {std::chrono::milliseconds(0),
                     std::chrono::milliseconds(static_cast<long>(stall_seconds * 1000))}) {
    // The baseline is read before the peak is reset, and after the warm-up export, so one-time
    // growth is not charged to the measured runs.
    long before = bench::status_kib(engine, "VmRSS");
    // Restarts the peak count (VmHWM) from the current resident size.
    std::ofstream(std::string("/proc/") + std::to_string(engine) + "/clear_refs") << "5";
    std::atomic<bool> sampling{true};
    // Starting from the baseline keeps the peak from falling below it, so growth is never
    // negative.
    std::atomic<long> sampled{before};
    std::thread sampler([&] {
      while (sampling) {
        sampled = std::max(sampled.load(), bench::status_kib(engine, "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    Run run = export_once(port, token, stall);
    sampling = false;
    // The join comes before sampled is read, so no later sample is missed. The peak is then the
    // larger of the samples and the kernel's own mark, which also catches spikes between two
    // samples.
    sampler.join();
    long peak = std::max(sampled.load(), bench::status_kib(engine, "VmHWM"));
    long growth = peak - before;
    // An export that was cut short cannot pass by having used little memory.
    bool met = run.complete && growth <= goal_growth_kib;
    all_met = all_met && met;
    char reader[32] = "keeps up";
    if (stall.count() > 0) std::snprintf(reader, sizeof reader, "stalls %.1f s", stall.count() / 1000.0);
    // Rows are the newlines less one: 1,000,001 newlines print as 1,000,000.
    std::printf("| %s | %d | %lld | %.1f | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f | %s |\n", reader,
                trades, run.lines - 1, static_cast<double>(run.body_bytes) / 1e6, run.seconds,
                static_cast<double>(run.body_bytes) / 1e6 / run.seconds, run.first_byte_ms, before / 1024.0,
                peak / 1024.0, growth / 1024.0, met ? "yes" : "NO");
    std::fflush(stdout);
  }
  stop_engine();
  if (scratch) fs::remove_all(dir);
  return all_met ? 0 : 3;
}
