/*
 * Hands each published event to many receivers through one ring of slots: a growing sequence
 * number names the event, and its remainder by the capacity gives the slot. publish fills the slot
 * at the head and records how many receivers owe it a read; try_next moves one receiver along and
 * frees the tail once nobody needs it. One mutex guards the ring and the receivers' states, while
 * callbacks and the freeing of events wait until it is released.
 */
#include "engine/bus/hub.hpp"

#include <algorithm>
#include <condition_variable>

namespace moonwake::bus {

// Guarded by the hub's mutex.
struct Receiver::State {
  std::uint64_t next = 0;               // sequence number this receiver reads next
  std::function<void()> wake;           // set while the receiver waits
  std::function<void()> on_lag;         // called once when it falls behind
  bool lag_reported = false;
  std::condition_variable* blocked = nullptr;  // set while next_blocking waits
};

// At least one slot, since sequence numbers are taken modulo the capacity. The constructor is
// private, which rules out make_shared.
std::shared_ptr<EventHub> EventHub::create(std::size_t capacity, std::size_t max_bytes) {
  return std::shared_ptr<EventHub>(new EventHub(std::max<std::size_t>(1, capacity), max_bytes));
}

Receiver EventHub::subscribe() {
  auto state = std::make_shared<Receiver::State>();
  std::lock_guard lock(mutex_);
  state->next = head_;
  receivers_.push_back(state);
  return Receiver(shared_from_this(), std::move(state));
}

std::size_t EventHub::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

std::size_t EventHub::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

Expected<std::size_t, ServerEvent> EventHub::publish(ServerEvent event) {
  auto published = std::make_shared<Published>();
  published->text = encode(event);
  published->event = std::move(event);

  std::vector<std::function<void()>> calls;
  std::vector<PublishedPtr> dropped;  // released after the lock: a large event takes a while to free
  std::size_t reached;
  {
    std::lock_guard lock(mutex_);
    reached = receivers_.size();
    if (reached == 0 || closed_) return unexpected(std::move(published->event));
    // With capacity 4, tail 2 and head 6 the ring is full: event 2 goes, and event 6 takes its
    // slot, 6 % 4 = 2.
    if (head_ - tail_ == capacity_) drop_oldest(dropped);
    bytes_ += published->text.size();
    ring_[head_ % capacity_] = std::move(published);
    unread_[head_ % capacity_] = reached;
    ++head_;
    while (bytes_ > max_bytes_ && head_ - tail_ > 1) drop_oldest(dropped);
    for (auto& r : receivers_) {
      if (r->wake) calls.push_back(std::exchange(r->wake, nullptr));
      // Notified under the mutex: the condition variable lives on the waiter's stack and cannot go
      // away until the waiter gets the mutex back.
      if (r->blocked) r->blocked->notify_one();
      if (!r->lag_reported && r->next < tail_) {
        r->lag_reported = true;
        if (r->on_lag) calls.push_back(r->on_lag);
      }
    }
  }
  // Outside the lock, since a callback may call try_next, which takes the same mutex.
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

void EventHub::drop_oldest(std::vector<PublishedPtr>& dropped) {
  auto& slot = ring_[tail_ % capacity_];
  bytes_ -= slot->text.size();
  dropped.push_back(std::move(slot));
  unread_[tail_ % capacity_] = 0;
  ++tail_;
}

void EventHub::drop_read(std::vector<PublishedPtr>& dropped) {
  while (tail_ < head_ && unread_[tail_ % capacity_] == 0) drop_oldest(dropped);
}

// The counts are lowered from tail_ at the earliest: the slot of an older event may already hold a
// newer one.
void EventHub::unsubscribe(const std::shared_ptr<Receiver::State>& state) {
  std::vector<PublishedPtr> dropped;
  std::lock_guard lock(mutex_);
  std::erase(receivers_, state);
  // What it never read no longer waits for it.
  for (std::uint64_t s = std::max(state->next, tail_); s < head_; ++s) --unread_[s % capacity_];
  drop_read(dropped);
}

Receiver::Receiver(std::shared_ptr<EventHub> hub, std::shared_ptr<State> state)
    : hub_(std::move(hub)), state_(std::move(state)) {}

Receiver::Receiver(Receiver&&) noexcept = default;

Receiver::~Receiver() {
  // A moved-from receiver holds no hub and has nothing to give up.
  if (hub_) hub_->unsubscribe(state_);
}

std::optional<Receiver::Next> Receiver::try_next() {
  std::vector<PublishedPtr> dropped;
  std::lock_guard lock(hub_->mutex_);
  auto& s = *state_;
  std::uint64_t head = hub_->head_;
  std::uint64_t oldest = hub_->tail_;
  if (s.next < oldest) {
    // At position 3 with 5 the oldest held, it reports 2 missed and goes on from 5.
    std::uint64_t missed = oldest - s.next;
    s.next = oldest;
    s.lag_reported = false;
    return Next{Lagged{missed}};
  }
  if (s.next < head) {
    std::size_t slot = s.next++ % hub_->capacity_;
    // Copied before drop_read, which may empty the slot.
    Next event{hub_->ring_[slot]};
    if (--hub_->unread_[slot] == 0) hub_->drop_read(dropped);
    return event;
  }
  if (hub_->closed_) return Next{Closed{}};
  return std::nullopt;
}

std::uint64_t Receiver::pending() const {
  std::lock_guard lock(hub_->mutex_);
  return hub_->head_ - state_->next;
}

Receiver::Next Receiver::next_blocking() {
  for (;;) {
    if (auto n = try_next()) return std::move(*n);
    std::unique_lock lock(hub_->mutex_);
    // An event may have come between try_next and this lock; waiting without a second look would
    // miss its notice.
    if (state_->next < hub_->head_ || hub_->closed_) continue;
    std::condition_variable cv;
    state_->blocked = &cv;
    cv.wait(lock, [&] { return state_->next < hub_->head_ || hub_->closed_; });
    state_->blocked = nullptr;
  }
}

void Receiver::when_ready(std::function<void()> wake) {
  {
    std::lock_guard lock(hub_->mutex_);
    // Checked and stored under one lock, so no event slips in between. If something is already
    // there, wake runs at once on the calling thread.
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

}  // namespace moonwake::bus
