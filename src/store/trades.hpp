// The trades table as the listings read it: the newest, a page with its total, and keyset batches
// for the export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/models.hpp"
#include "store/paging.hpp"
#include "store/query.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

// How many trades the recent listings show.
inline constexpr std::int64_t recent_trade_count = 20;

// The `limit` newest trades.
Expected<std::vector<Trade>, Error> newest_trades(Connection& conn, std::int64_t limit);

// Newest first, of one category or all; never fails (see read_page).
paging::Page<Trade> trade_page(Connection& conn, std::optional<MarketCategory> category,
                               std::optional<std::int32_t> limit, std::optional<std::int32_t> offset);

// Where an export batch ends: the next batch starts below this trade.
struct TradeCursor {
  std::string created_at;
  std::int64_t id = 0;
};

// Up to `batch` trades, newest first with the id breaking ties (as the listing's index orders
// them), below `after` when given.
Expected<std::vector<TradeRow>, Error> trade_batch(Connection& conn, std::optional<MarketCategory> category,
                                                   const std::optional<TradeCursor>& after, std::int64_t batch);

}  // namespace moonwake::store
