/*
 * Picks the balance that backs an order; if the breakdown names a shard twice, the first entry
 * decides.
 */
#include "exchange/collateral.hpp"

namespace moonwake::exchange {

Dollars collateral_for(const Balance& balance, std::optional<int> exchange_index) {
  if (!balance.balance_breakdown) return Dollars::from_cents(balance.balance);
  int shard = exchange_index.value_or(0);
  for (const auto& s : *balance.balance_breakdown) {
    if (s.exchange_index == shard) return s.balance;
  }
  return Dollars{};
}

}  // namespace moonwake::exchange
