/*
 * Broadcasts events through one ring shared by all receivers, each of which keeps only the
 * sequence number it reads next. Publishing overwrites the oldest slot without waiting, and a
 * reader finds out from the distance between its number and head_ whether it has lost events. The
 * hub's mutex guards the ring, head_ and every receiver's state. Callbacks are collected under
 * that mutex but called after it is released, so they may call back into the hub.
 */
#include "api/ws/hub.hpp"

#include <algorithm>
#include <condition_variable>

namespace moonwake::api {

// Guarded by the hub's mutex.
struct Receiver::State {
  std::uint64_t next = 0;               // sequence number this receiver reads next
  std::function<void()> wake;           // set while the receiver waits
  std::function<void()> on_lag;         // called once when it falls behind
  bool lag_reported = false;
  std::condition_variable* blocked = nullptr;  // set while next_blocking waits
};

std::shared_ptr<EventHub> EventHub::create(std::size_t capacity) {
  // At least one slot, since sequence numbers are taken modulo the capacity.
  return std::shared_ptr<EventHub>(new EventHub(std::max<std::size_t>(1, capacity)));
}

Receiver EventHub::subscribe() {
  auto state = std::make_shared<Receiver::State>();
  std::lock_guard lock(mutex_);
  // Set under the same lock that adds the receiver, so it sees nothing older and misses nothing
  // newer.
  state->next = head_;
  receivers_.push_back(state);
  return Receiver(shared_from_this(), std::move(state));
}

std::size_t EventHub::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

Expected<std::size_t, ServerEvent> EventHub::publish(ServerEvent event) {
  auto published = std::make_shared<Published>();
  // Encoded before the event is moved from, and outside the lock, so that slow encoding holds up
  // no reader.
  published->text = encode(event);
  published->event = std::move(event);

  std::vector<std::function<void()>> calls;
  std::size_t reached;
  {
    std::lock_guard lock(mutex_);
    reached = receivers_.size();
    if (reached == 0 || closed_) return unexpected(std::move(published->event));
    // Drops only the ring's reference to the old event; a receiver still holding it keeps it
    // alive.
    ring_[head_ % capacity_] = std::move(published);
    ++head_;
    for (auto& r : receivers_) {
      // Taking the callback out makes it fire once; the receiver must call when_ready again for
      // the next wake.
      if (r->wake) calls.push_back(std::exchange(r->wake, nullptr));
      if (r->blocked) r->blocked->notify_one();
      // lag_reported keeps later publishes from repeating the call until try_next has skipped the
      // receiver ahead.
      if (!r->lag_reported && head_ - r->next > capacity_) {
        r->lag_reported = true;
        if (r->on_lag) calls.push_back(r->on_lag);
      }
    }
  }
  for (auto& call : calls) call();
  return reached;
}

void EventHub::close() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& r : receivers_) {
      if (r->wake) calls.push_back(std::exchange(r->wake, nullptr));
      if (r->blocked) r->blocked->notify_one();
    }
  }
  for (auto& call : calls) call();
}

void EventHub::unsubscribe(const std::shared_ptr<Receiver::State>& state) {
  std::lock_guard lock(mutex_);
  std::erase(receivers_, state);
}

Receiver::Receiver(std::shared_ptr<EventHub> hub, std::shared_ptr<State> state)
    : hub_(std::move(hub)), state_(std::move(state)) {}

Receiver::Receiver(Receiver&&) noexcept = default;

Receiver::~Receiver() {
  // A moved-from receiver has no hub, so only the one that took over the state unsubscribes it.
  if (hub_) hub_->unsubscribe(state_);
}

std::optional<Receiver::Next> Receiver::try_next() {
  std::lock_guard lock(hub_->mutex_);
  auto& s = *state_;
  std::uint64_t head = hub_->head_;
  // With capacity 4 and head 6, slots hold events 2 to 5. A receiver at 0 is told it missed 2 and
  // goes on from 2.
  std::uint64_t oldest = head > hub_->capacity_ ? head - hub_->capacity_ : 0;
  if (s.next < oldest) {
    std::uint64_t missed = oldest - s.next;
    s.next = oldest;
    s.lag_reported = false;
    return Next{Lagged{missed}};
  }
  if (s.next < head) return Next{hub_->ring_[s.next++ % hub_->capacity_]};
  // Checked last, so what was published before the close is still read.
  if (hub_->closed_) return Next{Closed{}};
  return std::nullopt;
}

std::uint64_t Receiver::pending() const {
  std::lock_guard lock(hub_->mutex_);
  // Includes events already overwritten, so a lagging receiver can show more than the capacity.
  return hub_->head_ - state_->next;
}

Receiver::Next Receiver::next_blocking() {
  for (;;) {
    if (auto n = try_next()) return std::move(*n);
    std::unique_lock lock(hub_->mutex_);
    // try_next has released the lock, so an event or the close may have come in between.
    if (state_->next < hub_->head_ || hub_->closed_) continue;
    std::condition_variable cv;
    state_->blocked = &cv;
    cv.wait(lock, [&] { return state_->next < hub_->head_ || hub_->closed_; });
    // Cleared under the lock, before cv is destroyed, so no publisher notifies a dead variable.
    state_->blocked = nullptr;
  }
}

void Receiver::when_ready(std::function<void()> wake) {
  {
    std::lock_guard lock(hub_->mutex_);
    // Testing and storing under one lock leaves no gap for a publish to go unnoticed. If something
    // is already waiting, wake runs at once on the calling thread.
    if (state_->next >= hub_->head_ && !hub_->closed_) {
      state_->wake = std::move(wake);
      return;
    }
  }
  wake();
}

void Receiver::when_lagging(std::function<void()> on_lag) {
  std::lock_guard lock(hub_->mutex_);
  state_->on_lag = std::move(on_lag);
}

}  // namespace moonwake::api
