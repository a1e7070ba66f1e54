// How a client paces and retries its requests to a service: token buckets that hand out waits,
// and capped exponential back-off with jitter.
#pragma once

#include <chrono>
#include <mutex>

namespace moonwake::net {

// A token bucket that hands out waits instead of refusals: a request reserves its tokens at
// once and is told how long to wait until they exist, so requests leave in arrival order at the
// bucket's rate. Holds one second of budget.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TokenBucket(double per_second, Clock::time_point start = Clock::now());
  std::chrono::nanoseconds reserve(double cost, Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  double per_second_;
  double tokens_;  // may go negative: what waiting requests have borrowed
  Clock::time_point at_;
};

struct RetryPolicy {
  std::chrono::milliseconds first{250};
  std::chrono::milliseconds cap{8'000};
  int attempts = 6;  // in all, the first included
};

// The wait before retry number `retry` (1 for the first retry): a uniformly random share
// (`unit` in [0, 1)) of min(cap, first × 2^(retry-1)), so that clients refused together do not
// come back together.
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int retry, double unit);

// Worth another try: too many requests, or the service failing on its side.
constexpr bool is_retryable(int status) { return status == 429 || (status >= 500 && status <= 599); }

}  // namespace moonwake::net
