// Demo mode: a simulated trading engine that keeps a sample store moving, on the store and on
// the event hub, as the real engine would. No exchange order is ever placed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>

#include "api/state.hpp"

namespace moonwake::engine {

class Demo {
 public:
  struct Pace {
    std::chrono::milliseconds heartbeat{5000};
    std::chrono::milliseconds new_signal{20000};
    std::chrono::milliseconds settlement{30000};
    std::chrono::milliseconds execution_delay{1500};  // between an approval and its trade
  };

  Demo(std::shared_ptr<const api::ApiState> state, std::uint64_t seed, Pace pace);
  ~Demo();

  // Listens on the hub from now on (call before the service accepts requests) and acts.
  void start();
  void stop();

 private:
  void run(api::Receiver receiver);
  void on_event(const ServerEvent& event);
  bool paused();
  void new_signal();
  void execute(const std::string& signal_id);
  void settle_one();
  void scan(const std::string& scanner);
  void close_positions(const std::vector<std::string>* only);
  void publish(ServerEvent e) { (void)state_->events->publish(std::move(e)); }

  std::shared_ptr<const api::ApiState> state_;
  std::mt19937_64 rng_;
  Pace pace_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> approved_;  // awaiting execution
};

}  // namespace moonwake::engine
