#include "exchange/fees.hpp"

#include <algorithm>
#include <cmath>

namespace moonwake::exchange {

Dollars taker_fee(const FeeSchedule& fees, Contracts count, Dollars price) {
  // rate × C × P × (1 − P) in micro-dollars, from hundredths of contracts and micro-dollar prices.
  std::int64_t hundredths = count.hundredths < 0 ? -count.hundredths : count.hundredths;
  long double c = static_cast<long double>(hundredths) / Contracts::per_contract;
  long double p = static_cast<long double>(price.micros) / Dollars::per_dollar;
  long double micros = fees.taker_rate * c * p * (1 - p) * Dollars::per_dollar;
  // Up to the cent; a hair of rounding error below a whole cent does not cost one more.
  auto cents = static_cast<std::int64_t>(std::ceil(micros / Dollars::per_cent - 1e-9L));
  return Dollars{std::max<std::int64_t>(cents, 0) * Dollars::per_cent};
}

}  // namespace moonwake::exchange
