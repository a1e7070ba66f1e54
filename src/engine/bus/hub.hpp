// The event hub: a bounded broadcast queue of ServerEvent values. Every receiver gets, in order,
// each event published after it subscribed. Publishing never waits; it fails (handing the event
// back) when nobody listens. An event is held until every receiver that was subscribed when it
// was published has read it, but the queue holds at most `capacity` events and at most
// `max_bytes` of their encoded text (the newest event is always kept): a receiver whose next event
// was dropped for room is told it lagged, and by how much. Each event is encoded once, when it is
// published.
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

namespace moonwake::bus {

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

inline constexpr std::size_t default_hub_bytes = 64 * 1024 * 1024;

class EventHub : public std::enable_shared_from_this<EventHub> {
 public:
  static std::shared_ptr<EventHub> create(std::size_t capacity, std::size_t max_bytes = default_hub_bytes);

  // Answers how many receivers the event reached, or the event itself when there were none.
  Expected<std::size_t, ServerEvent> publish(ServerEvent event);
  Receiver subscribe();
  std::size_t receiver_count() const;
  std::size_t capacity() const { return capacity_; }
  // The encoded text of the events held now, those some receiver has yet to read.
  std::size_t queued_bytes() const;
  // Receivers see Closed once they have read what was published before.
  void close();

 private:
  friend class Receiver;
  EventHub(std::size_t capacity, std::size_t max_bytes)
      : capacity_(capacity), max_bytes_(max_bytes), ring_(capacity), unread_(capacity) {}
  void unsubscribe(const std::shared_ptr<Receiver::State>& state);
  // Under the mutex: drops the oldest event, handing it to `dropped` to be freed after the lock.
  void drop_oldest(std::vector<PublishedPtr>& dropped);
  // Under the mutex: drops the oldest events as long as every receiver has read them.
  void drop_read(std::vector<PublishedPtr>& dropped);

  const std::size_t capacity_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<PublishedPtr> ring_;  // event with sequence number s sits at s % capacity
  std::vector<std::size_t> unread_;  // beside each event: how many receivers have yet to read it
  std::uint64_t head_ = 0;          // sequence number of the next event
  std::uint64_t tail_ = 0;          // sequence number of the oldest event still held
  std::size_t bytes_ = 0;           // text held by events tail_ .. head_ - 1
  bool closed_ = false;
  std::vector<std::shared_ptr<Receiver::State>> receivers_;
};

}  // namespace moonwake::bus
