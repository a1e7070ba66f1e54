/*
 * Exercises the event hub through its public calls: fan-out to receivers, dropping under a count
 * or byte bound, release of events once read, and wakeup and closing. Each test builds its own
 * hub, and those that read subscribe first, because a receiver sees only what is published after
 * it joined. Most events carry a running number as trade_id, so order and loss can be read off the
 * ids that arrive.
 */
#include "engine/bus/hub.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace moonwake::bus {
namespace {

ServerEvent numbered(std::int64_t n) { return events::TradeSettled{n, 0.0}; }
// Both std::get calls throw if the receiver returned a lag or close report, or another event type,
// so an unexpected result fails the test instead of yielding a wrong number.
std::int64_t number_of(const Receiver::Next& next) {
  return std::get<events::TradeSettled>(std::get<PublishedPtr>(next)->event).trade_id;
}

TEST(EventHub, PublishWithoutReceiversHandsTheEventBack) {
  auto hub = EventHub::create(4);
  auto r = hub->publish(events::ScanTrigger{"all"});
  // Must stop the test here, since the error may only be read when the result holds no value.
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<events::ScanTrigger>(r.error()).scanner, "all");
}

TEST(EventHub, ReceiversGetEventsAfterTheySubscribedInOrder) {
  auto hub = EventHub::create(8);
  auto early = hub->subscribe();
  // The value returned on success is the number of receivers reached: one now, two once the late
  // one has joined.
  EXPECT_EQ(*hub->publish(numbered(1)), 1u);
  auto late = hub->subscribe();
  EXPECT_EQ(*hub->publish(numbered(2)), 2u);
  EXPECT_EQ(number_of(*early.try_next()), 1);
  EXPECT_EQ(number_of(*early.try_next()), 2);
  EXPECT_FALSE(early.try_next());
  EXPECT_EQ(number_of(*late.try_next()), 2);
  EXPECT_FALSE(late.try_next());
  // Encoded once, shared by every receiver.
  auto a = hub->subscribe();
  auto b = hub->subscribe();
  (void)hub->publish(numbered(3));
  auto pa = std::get<PublishedPtr>(*a.try_next());
  auto pb = std::get<PublishedPtr>(*b.try_next());
  // Comparing addresses, not contents, proves that both receivers hold the same object.
  EXPECT_EQ(pa.get(), pb.get());
  EXPECT_EQ(pa->text, R"({"type":"TradeSettled","data":{"trade_id":3,"pnl":0.0}})");
}

// After `missed` events were lost the receiver was told once, reports the lag first, then goes on
// with the oldest event kept.
void expect_missed_then_next(Receiver& rx, int lag_calls, std::size_t missed, std::size_t published) {
  EXPECT_EQ(lag_calls, missed > 0 ? 1 : 0) << published;
  auto first = *rx.try_next();
  if (missed > 0) {
    ASSERT_TRUE(std::holds_alternative<Receiver::Lagged>(first)) << published;
    EXPECT_EQ(std::get<Receiver::Lagged>(first).missed, missed);
    first = *rx.try_next();
  }
  // Ids start at 1, so with 7 published and 4 kept, 3 are missed and the next id is 4.
  EXPECT_EQ(number_of(first), static_cast<std::int64_t>(missed + 1)) << published;
}

TEST(EventHub, LagExactlyAtCapacityAndOneBeyond) {
  const std::size_t capacity = 4;
  // With capacity 4 this publishes 4, 5 and 7 events, so 0, 1 and 3 are lost.
  for (std::size_t published : {capacity, capacity + 1, capacity + 3}) {
    auto hub = EventHub::create(capacity);
    auto rx = hub->subscribe();
    std::atomic<int> lag_calls{0};
    rx.when_lagging([&] { ++lag_calls; });
    for (std::size_t i = 1; i <= published; ++i) (void)hub->publish(numbered(static_cast<std::int64_t>(i)));
    std::size_t missed = published > capacity ? published - capacity : 0;
    expect_missed_then_next(rx, lag_calls.load(), missed, published);
  }
}

TEST(EventHub, ByteBoundDropsTheOldestAndReportsLagAsForCount) {
  // Single-digit ids encode to frames of one size; the bound holds three of them.
  const std::size_t frame = encode(numbered(1)).size();
  // The extra half frame keeps the limit off an exact multiple: three frames fit in 3.5, a fourth
  // does not.
  const std::size_t bound = 3 * frame + frame / 2;
  for (std::size_t published : {3u, 4u, 6u}) {
    // The count limit of 100 is far above the 6 events published at most, so only the byte bound
    // can drop any.
    auto hub = EventHub::create(100, bound);
    auto rx = hub->subscribe();
    std::atomic<int> lag_calls{0};
    rx.when_lagging([&] { ++lag_calls; });
    for (std::size_t i = 1; i <= published; ++i) (void)hub->publish(numbered(static_cast<std::int64_t>(i)));
    EXPECT_EQ(hub->queued_bytes(), 3 * frame) << published;
    std::size_t missed = published - 3;
    expect_missed_then_next(rx, lag_calls.load(), missed, published);
    // The helper has consumed the first kept event, leaving two. With 6 published, it read 4, and
    // 5 and 6 follow.
    EXPECT_EQ(number_of(*rx.try_next()), static_cast<std::int64_t>(missed + 2));
    EXPECT_EQ(number_of(*rx.try_next()), static_cast<std::int64_t>(missed + 3));
    EXPECT_FALSE(rx.try_next());
  }
}

TEST(EventHub, ByteBoundSparesReceiversThatKeepUp) {
  const std::size_t frame = encode(numbered(1)).size();
  // Nine events would overflow two frames if those already read still counted.
  auto hub = EventHub::create(100, 2 * frame);
  auto rx = hub->subscribe();
  std::atomic<int> lag_calls{0};
  rx.when_lagging([&] { ++lag_calls; });
  for (std::int64_t i = 1; i <= 9; ++i) {
    (void)hub->publish(numbered(i));
    EXPECT_EQ(number_of(*rx.try_next()), i);
  }
  EXPECT_EQ(lag_calls.load(), 0);
  EXPECT_EQ(hub->queued_bytes(), 0u);
}

TEST(EventHub, EventsAreHeldUntilEveryReceiverHasReadThem) {
  const std::size_t frame = encode(numbered(1)).size();
  auto hub = EventHub::create(100);
  auto fast = hub->subscribe();
  // Held by pointer so that the receiver can be destroyed in the middle of the test.
  auto slow = std::make_unique<Receiver>(hub->subscribe());
  for (std::int64_t i = 1; i <= 3; ++i) (void)hub->publish(numbered(i));
  while (fast.try_next()) {
  }
  // The fast receiver has read everything, but the slow one has read nothing, so all three frames
  // stay.
  EXPECT_EQ(hub->queued_bytes(), 3 * frame);
  EXPECT_EQ(number_of(*slow->try_next()), 1);
  EXPECT_EQ(hub->queued_bytes(), 2 * frame);
  // One that subscribes now waits for none of them; one that leaves no longer holds them.
  auto late = hub->subscribe();
  // Events 2 and 3 were still unread by this receiver alone, so its destruction frees them.
  slow.reset();
  EXPECT_EQ(hub->queued_bytes(), 0u);
  (void)hub->publish(numbered(4));
  EXPECT_EQ(number_of(*late.try_next()), 4);
  EXPECT_EQ(number_of(*fast.try_next()), 4);
  EXPECT_EQ(hub->queued_bytes(), 0u);
}

TEST(EventHub, AnEventLargerThanTheBoundIsStillDelivered) {
  // The 1000-character timestamp alone exceeds these 256 bytes.
  auto hub = EventHub::create(100, 256);
  auto rx = hub->subscribe();
  (void)hub->publish(numbered(1));
  const ServerEvent large = events::Heartbeat{std::string(1000, 'x')};
  (void)hub->publish(large);
  // The large one pushed the small one out.
  EXPECT_EQ(hub->queued_bytes(), encode(large).size());
  auto lagged = *rx.try_next();
  ASSERT_TRUE(std::holds_alternative<Receiver::Lagged>(lagged));
  EXPECT_EQ(std::get<Receiver::Lagged>(lagged).missed, 1u);
  auto big = std::get<PublishedPtr>(*rx.try_next());
  EXPECT_EQ(std::get<events::Heartbeat>(big->event).timestamp.size(), 1000u);
  (void)hub->publish(numbered(2));
  // Arrives with no further lag report, so the oversized event leaves the receiver in working
  // order.
  EXPECT_EQ(number_of(*rx.try_next()), 2);
}

TEST(EventHub, DroppedReceiverLeavesTheOthers) {
  auto hub = EventHub::create(4);
  auto keep = hub->subscribe();
  {
    auto gone = hub->subscribe();
    EXPECT_EQ(hub->receiver_count(), 2u);
  }
  EXPECT_EQ(hub->receiver_count(), 1u);
  EXPECT_EQ(*hub->publish(numbered(1)), 1u);
  EXPECT_EQ(number_of(*keep.try_next()), 1);
}

TEST(EventHub, SeveralPublishersOnSeveralThreads) {
  // Room for more than the 20,000 events sent, so the reader cannot lag however the threads are
  // scheduled.
  auto hub = EventHub::create(100000);
  auto rx = hub->subscribe();
  constexpr int threads = 4, each = 5000;
  std::vector<std::thread> publishers;
  for (int t = 0; t < threads; ++t) {
    publishers.emplace_back([&, t] {
      // The id packs thread and sequence: thread 2 at step 37 sends 2000037, which the reader
      // splits by division and remainder. This needs fewer than a million events per thread.
      for (int i = 0; i < each; ++i) (void)hub->publish(numbered(t * 1'000'000 + i));
    });
  }
  // A blocking reader drains while they publish; each publisher's events arrive in its order.
  std::vector<std::int64_t> last(threads, -1);
  int received = 0;
  while (received < threads * each) {
    auto n = number_of(rx.next_blocking());
    int t = static_cast<int>(n / 1'000'000);
    // Starting from -1 lets sequence 0 pass; after that, a repeated or reordered event fails.
    EXPECT_GT(n % 1'000'000, last[t]);
    last[t] = n % 1'000'000;
    ++received;
  }
  for (auto& p : publishers) p.join();
  EXPECT_FALSE(rx.try_next());
}

TEST(EventHub, WakesWaitersAndReportsClosed) {
  auto hub = EventHub::create(4);
  auto rx = hub->subscribe();
  std::atomic<int> woken{0};
  rx.when_ready([&] { ++woken; });
  // Nothing is queued yet, so registering alone must not call back.
  EXPECT_EQ(woken.load(), 0);
  (void)hub->publish(numbered(1));
  EXPECT_EQ(woken.load(), 1);
  (void)hub->publish(numbered(2));
  EXPECT_EQ(woken.load(), 1);  // once per registration
  rx.when_ready([&] { ++woken; });  // something is ready: called at once
  EXPECT_EQ(woken.load(), 2);
  // Both queued events are taken first, so that the blocking read below has only the close to
  // report.
  rx.try_next();
  rx.try_next();
  std::thread closer([&] { hub->close(); });
  EXPECT_TRUE(std::holds_alternative<Receiver::Closed>(rx.next_blocking()));
  closer.join();
  // The receiver is still subscribed, so the refusal comes from the close and not from a lack of
  // receivers.
  EXPECT_FALSE(hub->publish(numbered(3)));
}

}  // namespace
}  // namespace moonwake::bus
