// A market's price grid: the prices an order may name. The exchange refuses any other price
// (`invalid_price`), so a limit is put on the grid before it is sent, always toward the side that
// costs us nothing.
#pragma once

#include <optional>

#include "exchange/wire.hpp"

namespace moonwake::exchange {

// Which way a price moves to reach the grid.
enum class Rounding { Down, Up };

// The direction that is never worse for us, for an order's price on the YES leg: a bid (buying
// YES) must not pay more than its limit, so it rounds down; an ask (selling YES, or buying NO at
// one dollar less the price) must not sell YES for less than its floor, so it rounds up.
constexpr Rounding not_worse_for(BookSide side) { return side == BookSide::Bid ? Rounding::Down : Rounding::Up; }

// The grid price nearest `price` in the direction `toward` (`price` itself when it is on the
// grid), from the market's `price_ranges`; without them the grid is the whole cent. Only prices
// strictly between $0 and $1 count, as only those can be traded. nullopt: the grid has no price
// that way (a bid below the lowest price, an ask above the highest).
//
// For an order: `on_grid(market, yes_price, not_worse_for(side))`, the price on the YES leg as
// CreateOrder carries it.
std::optional<Dollars> on_grid(const Market& market, Dollars price, Rounding toward);

// Whether an order at `price` (YES leg) names a price of the market's grid.
bool is_on_grid(const Market& market, Dollars price);

}  // namespace moonwake::exchange
