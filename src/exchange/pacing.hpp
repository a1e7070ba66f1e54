// How the client paces and retries its requests: the exchange's read and write token buckets at
// the account's tier, capped exponential back-off with jitter, and the ids that make a retried
// order the same order.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace moonwake::exchange {

// The account's usage tier, which sets its token budgets.
enum class Tier { Basic, Advanced, Expert, Premier, Paragon, Prime, Prestige };
std::optional<Tier> parse_tier(std::string_view word);

struct Budget {
  double read_per_second = 0;   // tokens
  double write_per_second = 0;
};
Budget budget_of(Tier tier);

// Every request costs this many tokens unless the exchange lists it otherwise; a V2 cancel costs 2.
inline constexpr double default_cost = 10;
inline constexpr double cancel_cost = 2;

// A token bucket that hands out waits instead of refusals: a request reserves its tokens at
// once and is told how long to wait until they exist, so requests leave in arrival order at the
// bucket's rate. Holds one second of budget, the smallest burst the exchange allows.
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

// Worth another try: too many requests, or the exchange failing on its side.
constexpr bool is_retryable(int status) { return status == 429 || (status >= 500 && status <= 599); }

// The client_order_id of the one order a decision may place: the same decision always gives the
// same id, so the exchange refuses (409) a second order for it.
std::string signal_order_id(std::string_view signal_id);
std::string close_order_id(std::string_view command_id, std::string_view ticker);

}  // namespace moonwake::exchange
