// Closing positions on the user's command: each held side sold with one immediate-or-cancel
// order priced to cross the book, whose client id comes from the command and the market — so a
// retried command finds its order instead of selling twice — and the trades it closes settled in
// the store first-in first-out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bus/hub.hpp"
#include "exchange/client.hpp"
#include "shared/models.hpp"
#include "store/pool.hpp"
#include "store/sales.hpp"

namespace moonwake::engine::trading {

// What became of one market's position.
struct PositionClose {
  enum class Outcome {
    Sold,           // all of it sold
    PartlySold,     // the book took only part of it; the rest is still held
    SoldBefore,     // this command's order for the market was placed and recorded before: nothing more
    NothingFilled,  // the order went out and nothing filled
    NothingHeld,    // a market asked for that holds nothing: no order
    NoBids,         // nobody buys the held side now: no order
    NotTrading,     // the market is closed (it settles instead) or paused: no order
    Failed,         // the exchange or the store failed (see detail)
  };
  std::string ticker;
  Outcome outcome = Outcome::Failed;
  Side side = Side::Yes;
  Contracts held;
  Contracts sold;
  Dollars limit;       // the lowest price per contract the order accepted
  Dollars sell_price;  // what the sold contracts brought on average, fees aside
  std::size_t trades_closed = 0;
  std::string order_id;
  std::string detail;
};
std::string_view describe(PositionClose::Outcome outcome);

// Sells every position the exchange holds, or only those of `only_tickers`. The store is first
// brought up to the exchange's fills (reconcile_fills), so every held contract has its trade.
// For each market open for trading: the held side's best bid less `slippage`, down to the cent and never below
// one cent, is the order's price (on the YES leg: selling YES asks at it, selling NO bids one
// dollar less it); its client id is close_order_id(command_id, ticker). What filled is recorded
// with store::record_sale in one transaction (a sale recorded before is not recorded again),
// then TradeSettled for each closed trade, DailyPnlUpdated and one PositionClosed per market are
// published, and the account is reconciled once something sold. Fails only when the positions
// cannot be read.
Expected<std::vector<PositionClose>, std::string> close_positions(
    exchange::ExchangeClient& client, store::Pool& pool, bus::EventHub& hub, std::string_view command_id,
    const std::optional<std::vector<std::string>>& only_tickers, Dollars slippage = Dollars::from_cents(1));

}  // namespace moonwake::engine::trading
