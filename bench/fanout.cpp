// Live-socket fan-out: N WebSocket clients connected, E events published on the hub; reports
// delivered frames per second and the p50/p99 delivery latency (publish to client read).
//   bench_fanout [--clients 1,100,1000] [--events 10000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "api/server.hpp"
#include "engine/host.hpp"
#include "engine/schema.hpp"

namespace {

using namespace moonwake;
using Clock = std::chrono::steady_clock;

// Publisher and readers share this process and its steady clock, so a reader can subtract the sent
// value from its own reading without any clock offset.
long long now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Returns a connected socket that the caller must close, or -1 when the connection or the
// handshake fails.
int connect_ws(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A fixed key is enough here, as the accept value in the answer is not checked.
  std::string req = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n";
  if (::send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) return -1;
  // The 101 answer, then the greeting frame: read until both are in.
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos || got.find("Connected") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return fd;
}

struct Client {
  int fd;
  // Bytes received but not yet parsed, at most a partial frame once a read has been handled.
  std::string buffer;
  // Counts only frames that carry a timestamp, so other messages don't inflate the delivered
  // total.
  long frames = 0;
};

// Reads frames from its clients until told to stop, recording each frame's delivery latency.
void read_clients(std::vector<Client>* clients, std::atomic<bool>* stop, std::vector<double>* latencies_us) {
  std::vector<pollfd> fds;
  // fds and clients keep the same order, so index i means the same client in both.
  for (auto& c : *clients) fds.push_back({c.fd, POLLIN, 0});
  char buf[65536];
  while (!*stop) {
    // The 50 ms timeout bounds how long a quiet reader takes to notice stop.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      Client& c = (*clients)[i];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) continue;
      c.buffer.append(buf, static_cast<std::size_t>(n));
      // One arrival time serves every frame in this read, so parsing the earlier ones adds nothing
      // to the latency of the later ones.
      long long t = now_ns();
      std::size_t pos = 0;
      while (c.buffer.size() - pos >= 2) {
        // The low seven bits hold the length. Frames from a server are unmasked, so no masking key
        // follows.
        std::size_t len = static_cast<unsigned char>(c.buffer[pos + 1]) & 0x7F;
        std::size_t header = 2;
        // 126 means that the real length is in the next two bytes, high byte first: 0x01 0x2C is
        // 300.
        if (len == 126) {
          if (c.buffer.size() - pos < 4) break;
          len = (static_cast<unsigned char>(c.buffer[pos + 2]) << 8) | static_cast<unsigned char>(c.buffer[pos + 3]);
          header = 4;
        }
        // An incomplete frame stays in the buffer until the next read brings the rest.
        if (c.buffer.size() - pos < header + len) break;
        // {"type":"Heartbeat","data":{"timestamp":"<ns>"}}
        std::string_view payload(c.buffer.data() + pos + header, len);
        auto at = payload.find("\"timestamp\":\"");
        if (at != std::string_view::npos) {
          // 13 is the length of the searched text, so parsing starts at the first digit and stops
          // at the closing quote.
          long long sent = std::stoll(std::string(payload.substr(at + 13)));
          // The cap matches the most that main reserves; frames past it are still counted, just
          // not timed. Nanoseconds become microseconds here.
          if (latencies_us->size() < 4'000'000) latencies_us->push_back((t - sent) / 1000.0);
          ++c.frames;
        }
        pos += header + len;
      }
      // Erased once per read, not once per frame, because each erase moves all the bytes behind
      // it.
      c.buffer.erase(0, pos);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> client_counts = {1, 100, 1000};
  int events = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--events") events = std::stoi(argv[i + 1]);
    if (a == "--clients") {
      client_counts.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) client_counts.push_back(std::stoi(item));
    }
  }
  // Both ends of every connection live in this process, so 1000 clients need over 2000
  // descriptors, more than a common soft limit of 1024.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  auto dir = std::filesystem::temp_directory_path() / ("moonwake-fanout-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto pool = *store::Pool::open((dir / "store.db").string(), 2);
  {
    auto conn = pool->acquire();
    (void)engine::ensure_schema(*conn);
  }
  auto state = std::make_shared<api::ApiState>();
  state->jwt_secret = "bench";
  state->db = pool;
  state->events = bus::EventHub::create(engine::event_hub_capacity);
  api::ServerOptions options;
  // Port 0 lets the system choose a free port, which the clients then get from server->port().
  options.port = 0;
  auto started = api::Server::start(state, api::RouteTable(engine::all_routers()), options);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto server = std::move(*started);

  std::printf("| clients | mode | events | frames delivered | frames/s | p50 latency ms | p99 latency ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int count : client_counts) {
    // Paced at the rate that makes 200,000 frames/s in all, then as fast as the clients keep up.
    for (bool paced : {true, false}) {
      std::vector<Client> clients;
      for (int i = 0; i < count; ++i) {
        int fd = connect_ws(server->port());
        if (fd < 0) {
          std::fprintf(stderr, "connect %d failed\n", i);
          return 1;
        }
        clients.push_back({fd, {}, 0});
      }
      std::vector<std::vector<Client>> halves(2);
      // Clients are copied, so the counts grow in halves while clients keeps only the descriptors
      // to close. With one client the second reader has nothing to poll and just waits out its
      // timeouts.
      for (std::size_t i = 0; i < clients.size(); ++i) halves[i % 2].push_back(clients[i]);
      std::atomic<bool> stop{false};
      std::vector<std::vector<double>> latencies(2);
      // Reserved up front: growing a vector of millions mid-run would stall a reader and show as latency.
      for (auto& l : latencies) l.reserve(std::min<std::size_t>(4'000'000, static_cast<std::size_t>(events) * count));
      std::vector<std::thread> readers;
      // The threads hold pointers into halves and latencies, so neither vector may be resized
      // until they are joined.
      for (int r = 0; r < 2; ++r) readers.emplace_back(read_clients, &halves[r], &stop, &latencies[r]);

      auto delivered = [&] {
        long total = 0, slowest = events;
        for (auto& h : halves) {
          for (auto& c : h) {
            total += c.frames;
            slowest = std::min(slowest, c.frames);
          }
        }
        return std::make_pair(total, slowest);
      };
      // 1000 clients get 200 events/s and 100 get 2000, but a single client is capped at 20,000.
      const double rate = std::clamp(200000.0 / count, 1.0, 20000.0);  // events per second when paced
      // The next burst waits until the slowest client is within half a burst. With a hub of 1024,
      // a burst is 512 and the backlog reaches at most 768 while that wait holds.
      const int burst = static_cast<int>(engine::event_hub_capacity / 2);
      auto start = Clock::now();
      for (int sent = 0; sent < events;) {
        if (paced) {
          // Each deadline counts from the start, not from the last event, so one late wake-up does
          // not shift the rest: at 2000 events/s, event 1000 is due at 0.5 s.
          std::this_thread::sleep_until(start + std::chrono::duration<double>(sent / rate));
          (void)state->events->publish(events::Heartbeat{std::to_string(now_ns())});
          ++sent;
          continue;
        }
        // Bursts no larger than half the hub, so that keeping up is possible at all.
        for (int i = 0; i < burst && sent < events; ++i, ++sent) {
          (void)state->events->publish(events::Heartbeat{std::to_string(now_ns())});
        }
        // A client dropped for lagging never catches up: the run then ends short, as it reports.
        while (delivered().second < sent - burst / 2 && Clock::now() - start < std::chrono::seconds(120)) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      while (delivered().first < static_cast<long>(events) * count) {
        // The 120 s also count from the start, so publishing and draining share them; a run that
        // hits the limit prints the frames it got.
        if (Clock::now() - start > std::chrono::seconds(120)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Taken before the readers are stopped, so their last poll timeout does not lower the frame
      // rate.
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      stop = true;
      for (auto& t : readers) t.join();
      std::vector<double> all;
      for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
      std::sort(all.begin(), all.end());
      long total = delivered().first;
      char mode[48];
      // The unpaced text has no placeholder, so the rate passed to it is ignored.
      std::snprintf(mode, sizeof mode, paced ? "paced, %.0f events/s" : "as fast as read", rate);
      std::printf("| %d | %s | %d | %ld | %.0f | %.3f | %.3f |\n", count, mode, events, total, total / seconds,
                  all.empty() ? 0.0 : all[all.size() / 2] / 1000.0,
                  all.empty() ? 0.0 : all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0);
      std::fflush(stdout);
      for (auto& c : clients) ::close(c.fd);
      // Gives the server time to notice the closed sockets before the next run connects its own
      // clients.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  server->stop();
  std::filesystem::remove_all(dir);
  return 0;
}
