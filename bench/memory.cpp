// The engine's resident memory under the loads that grow it: floods of large request bodies,
// large events on the hub, hundreds of slow uploads and thousands of idle connections. For each,
// on an engine of its own: the memory at rest before, the peak during, and the memory in the ten
// seconds after the load ends. Goal: within 10 s of the end, resident memory is back under
// 2 × its rest + 20 MiB.
//   bench_memory [--only NAME]   NAME: close-selected, hub, uploads, idle
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

constexpr std::size_t mib = 1024 * 1024;

double mib_of(long kib) { return static_cast<double>(kib) / 1024.0; }

// A moonwake-engine process on a scratch store.
struct Engine {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;
  fs::path dir;

  static std::optional<Engine> start(const std::string& name) {
    Engine e;
    e.dir = fs::temp_directory_path() / ("moonwake-bench-memory-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(e.dir);
    const std::string secret = "bench-memory-secret-of-a-decent-length-0123456789";
    e.port = test::free_port();
    {
      std::ofstream config(e.dir / "config.toml");
      config << "jwt_secret = \"" << secret << "\"\ndatabase = \"" << (e.dir / "moonwake.db").string()
             << "\"\nport = " << e.port << "\n"
             // The paper exchange reads no market data from the network.
             << "market_data_url = \"http://127.0.0.1:9/trade-api/v2\"\n"
             // Nor do the scanners' data services.
             << "scanners = false\n";
    }
    const std::string log_path = (e.dir / "engine.log").string();
    e.pid = test::start_logged({MOONWAKE_ENGINE_BIN, "--config", (e.dir / "config.toml").string()}, log_path);
    if (e.pid < 0) {
      std::fprintf(stderr, "cannot start %s\n", MOONWAKE_ENGINE_BIN);
      return std::nullopt;
    }
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        if (test::request(e.port, "GET", "/health").status == 200) {
          e.token = *auth::create_owner_token(secret);
          return e;
        }
      } catch (const std::exception&) {
      }
    }
    std::fprintf(stderr, "the engine did not answer; see %s\n", log_path.c_str());
    e.stop();
    return std::nullopt;
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  test::HttpResponse post(const std::string& target, const std::string& body) const {
    return test::request(port, "POST", target,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
  }
};

// Resident memory sampled every few milliseconds while a load runs (VmHWM as well, after
// resetting it, in case a peak falls between samples).
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid) : pid_(pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    thread_ = std::thread([this] {
      while (!done_) {
        peak_ = std::max(peak_.load(), bench::status_kib(pid_, "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  long finish() {
    done_ = true;
    thread_.join();
    return std::max(peak_.load(), bench::status_kib(pid_, "VmHWM"));
  }

 private:
  pid_t pid_;
  std::atomic<bool> done_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

// Counts of an outcome ("200", "503", "no answer") across threads.
class Tally {
 public:
  void add(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++counts_[what];
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [k, n] : counts_) out += (out.empty() ? "" : ", ") + std::to_string(n) + " × " + k;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

void parallel(int threads, const std::function<void(int)>& work) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& t : pool) t.join();
}

std::string status_of(const std::function<test::HttpResponse()>& send) {
  try {
    return std::to_string(send().status);
  } catch (const std::exception&) {
    return "no answer";
  }
}

// A close-selected body of n tickers, each `width` characters long.
std::string close_body(std::size_t n, std::size_t width) {
  std::string ticker = "\"" + std::string(width, 'K') + "\"";
  std::string body = R"({"tickers":[)";
  body.reserve(n * (ticker.size() + 1) + 16);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += ticker;
  }
  return body + "]}";
}

// 60 close-selected requests of 400,000 tickers (2 MB each), four at a time: refused now, so
// nothing reaches the hub; what remains is parsing each body before it is refused.
std::string load_close_selected(const Engine& e) {
  const std::string body = close_body(400'000, 2);
  Tally tally;
  parallel(4, [&](int) {
    for (int i = 0; i < 15; ++i) tally.add(status_of([&] { return e.post("/api/v1/positions/close-selected", body); }));
  });
  return std::to_string(body.size() / 1000) + " kB bodies: " + tally.text();
}

// A WebSocket client that never reads, and 200 accepted close-selected requests of 1,000 tickers
// of 2,000 characters (a 2 MB event each, 400 MB in all): the hub keeps at most 64 MiB of them.
std::string load_hub(const Engine& e) {
  int stalled = test::connect_loopback(e.port);
  std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(e.port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ::send(stalled, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  const std::string body = close_body(1'000, 2'000);
  Tally tally;
  parallel(2, [&](int) {
    for (int i = 0; i < 100; ++i) {
      tally.add(status_of([&] { return e.post("/api/v1/positions/close-selected", body); }));
    }
  });
  ::close(stalled);
  return std::to_string(body.size() / 1000) + " kB bodies: " + tally.text();
}

// 400 uploads of 2 MiB at once, each sent 64 KiB at a time over about five seconds.
std::string load_uploads(const Engine& e) {
  constexpr int clients = 400;
  constexpr std::size_t length = 2 * mib;
  constexpr std::size_t slice = 64 * 1024;
  const std::string head = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(e.port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
                           "\r\n\r\n";
  // Well-formed JSON of exactly the length, without the fields a login needs (422 once read).
  std::string prefix = R"({"email":"a@b","padding":")";
  const std::string body = prefix + std::string(length - prefix.size() - 2, 'p') + "\"}";
  Tally tally;
  parallel(4, [&](int) {
    struct Upload {
      int fd;
      std::size_t sent = 0;
      std::string reply;
      bool answered = false;
    };
    std::vector<Upload> uploads;
    for (int i = 0; i < clients / 4; ++i) {
      int fd = test::connect_loopback(e.port);
      if (fd < 0) {
        tally.add("connect failed");
        continue;
      }
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      uploads.push_back(Upload{fd, 0, {}, false});
    }
    auto poll_replies = [&] {
      char buf[4096];
      for (auto& u : uploads) {
        if (u.answered) continue;
        ssize_t n = ::recv(u.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) u.reply.append(buf, static_cast<std::size_t>(n));
        if (u.reply.find("\r\n\r\n") != std::string::npos) {
          u.answered = true;
          tally.add(u.reply.substr(9, 3));
        } else if (n == 0 || (n < 0 && errno != EAGAIN)) {
          u.answered = true;
          tally.add("closed without an answer");
        }
      }
    };
    auto deadline = Clock::now() + std::chrono::seconds(20);
    for (bool pending = true; pending && Clock::now() < deadline;) {
      pending = false;
      for (auto& u : uploads) {
        if (u.answered || u.sent >= body.size()) continue;
        std::size_t n = std::min(slice, body.size() - u.sent);
        ssize_t w = ::send(u.fd, body.data() + u.sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) u.sent += static_cast<std::size_t>(w);
        pending = true;
      }
      poll_replies();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    while (Clock::now() < deadline) {
      poll_replies();
      bool all = true;
      for (auto& u : uploads) all = all && u.answered;
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& u : uploads) {
      if (!u.answered) tally.add("no answer");
      ::close(u.fd);
    }
  });
  return tally.text();
}

// 2,000 connections that send nothing, held for five seconds; then a new client asks /health.
std::string load_idle(const Engine& e) {
  std::vector<int> fds;
  for (int i = 0; i < 2000; ++i) {
    int fd = test::connect_loopback(e.port);
    if (fd >= 0) fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto t0 = Clock::now();
  std::string health = status_of([&] { return test::request(e.port, "GET", "/health"); });
  double health_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int closed = 0;
  for (int fd : fds) {
    char c;
    if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closed;
  }
  for (int fd : fds) ::close(fd);
  char text[160];
  std::snprintf(text, sizeof text, "%zu connected, %d closed by the engine to make room; /health then: %s in %.1f ms",
                fds.size(), closed, health.c_str(), health_ms);
  return text;
}

struct Scenario {
  std::string name, what;
  std::function<std::string(const Engine&)> load;
};

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  // 2,000 client sockets of our own.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const Scenario scenarios[] = {
      {"close-selected", "60 × close-selected of 400,000 tickers, 4 at a time", load_close_selected},
      {"hub", "200 × close-selected of 1,000 long tickers (2 MB events), a WebSocket client that never reads",
       load_hub},
      {"uploads", "400 concurrent slow 2 MiB uploads", load_uploads},
      {"idle", "2,000 idle connections for 5 s", load_idle},
  };
  std::printf("| load | outcome | rest MiB | peak MiB | 1 s after | 10 s after | goal MiB | back under goal after | "
              "goal met |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  bool all_met = true;
  for (const auto& s : scenarios) {
    if (!only.empty() && only != s.name) continue;
    auto engine = Engine::start(s.name);
    if (!engine) return 1;
    // At rest: after a few ordinary requests and a moment to settle.
    (void)test::request(engine->port, "GET", "/health");
    (void)engine->post("/api/v1/positions/close-selected", R"({"tickers":["A"]})");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long rest = bench::status_kib(engine->pid, "VmRSS");

    PeakSampler sampler(engine->pid);
    std::string outcome = s.load(*engine);
    long peak = sampler.finish();
    auto end = Clock::now();
    long goal = 2 * rest + 20 * 1024;
    long after1 = -1, after10 = -1;
    double back = -1;
    for (int tenth = 1; tenth <= 100; ++tenth) {
      std::this_thread::sleep_until(end + std::chrono::milliseconds(100 * tenth));
      long rss = bench::status_kib(engine->pid, "VmRSS");
      if (back < 0 && rss <= goal) back = tenth / 10.0;
      if (tenth == 10) after1 = rss;
      if (tenth == 100) after10 = rss;
    }
    bool met = after10 >= 0 && after10 <= goal;
    all_met = all_met && met;
    char back_text[32];
    if (back < 0) {
      std::snprintf(back_text, sizeof back_text, "never");
    } else {
      std::snprintf(back_text, sizeof back_text, "%.1f s", back);
    }
    std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %s | %s |\n", s.what.c_str(), outcome.c_str(),
                mib_of(rest), mib_of(peak), mib_of(after1), mib_of(after10), mib_of(goal), back_text,
                met ? "yes" : "NO");
    std::fflush(stdout);
    engine->stop();
  }
  return all_met ? 0 : 3;
}
