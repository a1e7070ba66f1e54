// Small exact-money and clock helpers the paper exchange's files share.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

#include "paper/exchange.hpp"
#include "shared/time.hpp"

namespace moonwake::paper::detail {

constexpr std::int64_t cent = Dollars::per_cent;

inline std::int64_t magnitude(Contracts c) { return c.hundredths < 0 ? -c.hundredths : c.hundredths; }

// a × n / d for money, exact to the micro-dollar (rounded toward zero) without overflow.
inline Dollars share(Dollars a, std::int64_t n, std::int64_t d) {
  if (d == 0) return Dollars{0};
  return Dollars{static_cast<std::int64_t>(static_cast<__int128>(a.micros) * n / d)};
}

inline std::int64_t unix_seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// When a listed market closes by its own close time; the far future when it names none.
inline Clock::time_point close_of(const exchange::Market& listing) {
  if (auto t = parse_rfc3339(listing.close_time)) return std::chrono::time_point_cast<Clock::duration>(*t);
  return Clock::time_point::max();
}

inline bool past_close(const PaperMarket& m, Clock::time_point now) {
  return m.closes != Clock::time_point{} && now >= m.closes;
}

inline Dollars dollars_of(double fraction) {
  return Dollars{static_cast<std::int64_t>(std::llround(fraction * 100)) * cent};
}

}  // namespace moonwake::paper::detail
