// The exchange's taker fee, as the paper exchange charges it and the engine counts it before it
// decides: rate × C × P × (1 − P) for C contracts at P, rounded up to the cent. (The published
// schedule is not machine-readable; this is its widely quoted form, rate 0.07.) Makers pay nothing.
#pragma once

#include "shared/money.hpp"

namespace moonwake::exchange {

struct FeeSchedule {
  double taker_rate = 0.07;
};

Dollars taker_fee(const FeeSchedule& fees, Contracts count, Dollars price);

// What `count` contracts at `price` cost a taker, the fee included.
inline Dollars taker_cost(const FeeSchedule& fees, Contracts count, Dollars price) {
  return cost_of(count, price) + taker_fee(fees, count, price);
}

}  // namespace moonwake::exchange
