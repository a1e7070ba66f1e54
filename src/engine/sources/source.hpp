// A data source: refreshes from its service on its own schedule and thread, never the trading
// loop's, and offers the latest snapshot it holds. A scan reads the snapshot and never waits on
// the network; a source that fails keeps its last good snapshot and says what failed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shared/expected.hpp"
#include "shared/time.hpp"

namespace moonwake::engine::sources {

template <class Snapshot>
class PeriodicSource {
 public:
  // One refresh: the new snapshot, or what failed. It may take as long as the service does.
  using Fetch = std::function<Expected<Snapshot, std::string>()>;

  PeriodicSource(std::string name, std::chrono::milliseconds every, Fetch fetch)
      : name_(std::move(name)), every_(every), fetch_(std::move(fetch)) {}
  ~PeriodicSource() { stop(); }
  PeriodicSource(const PeriodicSource&) = delete;
  PeriodicSource& operator=(const PeriodicSource&) = delete;

  const std::string& name() const { return name_; }

  // Refreshes at once, then every period, until stopped.
  void start() {
    {
      std::lock_guard lock(wake_mutex_);
      running_ = true;
    }
    thread_ = std::thread([this] {
      std::unique_lock lock(wake_mutex_);
      while (running_) {
        lock.unlock();
        refresh();
        lock.lock();
        wake_.wait_for(lock, every_, [this] { return !running_; });
      }
    });
  }
  void stop() {
    {
      std::lock_guard lock(wake_mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // One refresh now, on the caller's thread (the loop calls it; tests call it directly).
  void refresh() {
    auto fetched = fetch_();
    std::lock_guard lock(mutex_);
    if (fetched) {
      snapshot_ = std::make_shared<const Snapshot>(std::move(*fetched));
      taken_ = now();
      error_.reset();
    } else {
      error_ = std::move(fetched.error());
    }
  }

  // The latest good snapshot (null before the first), when it was taken, and the last failure
  // since then, if any.
  std::shared_ptr<const Snapshot> snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  std::optional<Time> taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // The snapshot with its taken time, read together so that a refresh cannot come between.
  std::pair<std::shared_ptr<const Snapshot>, std::optional<Time>> snapshot_taken() const {
    std::lock_guard lock(mutex_);
    return {snapshot_, taken_};
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::string name_;
  std::chrono::milliseconds every_;
  Fetch fetch_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::optional<Time> taken_;
  std::optional<std::string> error_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace moonwake::engine::sources
