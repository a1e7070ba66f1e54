// Collateral is kept per exchange shard: an order is covered only by what its market's shard
// holds, whatever the account holds elsewhere.
#pragma once

#include <optional>

#include "exchange/wire.hpp"

namespace moonwake::exchange {

// What the account can spend on an order on shard `exchange_index` (the market's
// `exchange_index`; nullopt counts as shard 0, where a market that names none trades):
//   - the shard's own balance, when the exchange breaks the balance down and lists the shard;
//   - nothing, when it breaks the balance down but lists no such shard (an unfunded shard);
//   - the whole balance, when it reports no breakdown (an exchange of one balance).
// For an order: `collateral_for(balance, market.exchange_index)`.
Dollars collateral_for(const Balance& balance, std::optional<int> exchange_index);

}  // namespace moonwake::exchange
