// The event hub: a bounded broadcast queue of ServerEvent values. Every receiver gets, in order,
// each event published after it subscribed. Publishing never waits; it fails (handing the event
// back) when nobody listens. A receiver that falls more than the capacity behind is told it
// lagged, and by how much. Each event is encoded once, when it is published.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/events.hpp"
#include "shared/expected.hpp"

namespace moonwake::api {

struct Published {
  ServerEvent event;
  std::string text;  // the event's frame, encoded once for every receiver
};
using PublishedPtr = std::shared_ptr<const Published>;

class EventHub;

class Receiver {
 public:
  struct Lagged {
    std::uint64_t missed;
  };
  struct Closed {};
  using Next = std::variant<PublishedPtr, Lagged, Closed>;

  Receiver(Receiver&&) noexcept;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver();

  // The next event, a lag report, or Closed; nullopt when nothing new has been published.
  std::optional<Next> try_next();
  // How many events wait to be read.
  std::uint64_t pending() const;
  // Waits (blocking the calling thread) for the next event.
  Next next_blocking();
  // Calls wake once, from whichever thread notices, when try_next has something to say.
  void when_ready(std::function<void()> wake);
  // Calls on_lag (from the publishing thread) as soon as this receiver falls behind, even while
  // it is busy elsewhere, so that a stalled reader can be dropped at once.
  void when_lagging(std::function<void()> on_lag);

 private:
  friend class EventHub;
  struct State;
  Receiver(std::shared_ptr<EventHub> hub, std::shared_ptr<State> state);

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<State> state_;
};

class EventHub : public std::enable_shared_from_this<EventHub> {
 public:
  static std::shared_ptr<EventHub> create(std::size_t capacity);

  // Answers how many receivers the event reached, or the event itself when there were none.
  Expected<std::size_t, ServerEvent> publish(ServerEvent event);
  Receiver subscribe();
  std::size_t receiver_count() const;
  std::size_t capacity() const { return capacity_; }
  // Receivers see Closed once they have read what was published before.
  void close();

 private:
  friend class Receiver;
  explicit EventHub(std::size_t capacity) : capacity_(capacity), ring_(capacity) {}
  void unsubscribe(const std::shared_ptr<Receiver::State>& state);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<PublishedPtr> ring_;  // event with sequence number s sits at s % capacity
  std::uint64_t head_ = 0;          // sequence number of the next event
  bool closed_ = false;
  std::vector<std::shared_ptr<Receiver::State>> receivers_;
};

}  // namespace moonwake::api
