/*
 * Works out how long a caller should hold back, as plain durations; nothing here sleeps.
 */
#include "net/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace moonwake::net {

TokenBucket::TokenBucket(double per_second, Clock::time_point start)
    : per_second_(per_second), tokens_(per_second), at_(start) {}

std::chrono::nanoseconds TokenBucket::reserve(double cost, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A time no later than at_ adds no tokens, so the same stretch is not credited twice when
  // callers arrive out of order.
  if (now > at_) {
    tokens_ = std::min(per_second_, tokens_ + per_second_ * std::chrono::duration<double>(now - at_).count());
    at_ = now;
  }
  // At 10 per second a full bucket holds 10: a cost of 15 leaves -5 and a wait of 0.5 s, and 10
  // more at the same moment leaves -15 and 1.5 s.
  tokens_ -= cost;
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(-tokens_ / per_second_ * 1e9)));
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int retry, double unit) {
  double ceiling = static_cast<double>(policy.cap.count());
  // With the default policy, retry 3 grows to 250 × 4 = 1000 ms and retry 7 to 16000 ms, which the
  // cap cuts to 8000.
  double grown = static_cast<double>(policy.first.count()) * std::ldexp(1.0, std::clamp(retry - 1, 0, 30));
  double limit = std::min(ceiling, grown);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(unit, 0.0, 1.0) * limit));
}

}  // namespace moonwake::net
