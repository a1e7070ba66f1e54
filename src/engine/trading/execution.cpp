#include "engine/trading/execution.hpp"

#include <cmath>

#include "engine/trading/sizing.hpp"
#include "exchange/pacing.hpp"
#include "shared/log.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"
#include "store/rows.hpp"
#include "store/signals.hpp"
#include "store/trades.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::trading {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::trading");
  return l;
}


// A price stored as a fraction of a dollar, to the cent.
Dollars to_cents(double fraction) { return Dollars::from_cents(std::llround(fraction * 100)); }

// What one contract of the side costs now: its ask.
std::optional<Dollars> ask_of(const exchange::Market& m, Side side) {
  return side == Side::Yes ? m.yes_ask_dollars : m.no_ask_dollars;
}

}  // namespace

void Executor::account_reconciled() {
  std::lock_guard lock(one_at_a_time_);
  filled_since_reconcile_.clear();
}

Execution Executor::expire(const std::string& signal_id, std::string reason) {
  if (auto writer = pool_->writer()) {
    auto moved = store::move_signal(**writer, signal_id, SignalStatus::Approved, SignalStatus::Expired);
    if (moved && *moved > 0) (void)hub_->publish(events::SignalUpdated{signal_id, SignalStatus::Expired});
  }
  logger()->info("signal {} expired: {}", signal_id, reason);
  return {Execution::Outcome::Expired, std::move(reason), std::nullopt};
}

Execution Executor::execute(const std::string& signal_id) {
  std::lock_guard lock(one_at_a_time_);
  auto failed = [](std::string why) { return Execution{Execution::Outcome::Failed, std::move(why), std::nullopt}; };

  std::optional<store::SignalRow> signal;
  Contracts held_at_reconcile;
  TradingConfig config;
  double spent_today = 0;
  double balance = 0;
  {
    auto conn = pool_->acquire();
    auto row = store::signal_by_id(*conn, signal_id);
    if (!row) return failed("reading the signal: " + row.error().message);
    signal = std::move(*row);
    config = store::read_trading_config(*conn);
    auto spent = store::cost_today(*conn);
    if (!spent) return failed("reading today's trades: " + spent.error().message);
    spent_today = *spent;
    balance = store::read_balance(*conn);
    if (row && *row) {
      for (const auto& p : store::parse_positions(store::state_value(*conn, "positions").value_or("[]"))) {
        if (p.ticker == (*row)->ticker) held_at_reconcile += Contracts::whole(p.count);
      }
    }
  }
  if (!signal || signal->status != json::word(SignalStatus::Approved)) {
    return {Execution::Outcome::NotApproved, "no approved signal " + signal_id, std::nullopt};
  }
  const Side side = store::parse_side(signal->side);
  const std::string order_id = exchange::signal_order_id(signal_id);
  // Before a signal expires, an order placed for it before a crash is looked for: one the
  // exchange holds is recorded, whatever the market does now. Only this path pays the look-up.
  auto give_up = [&](std::string reason) -> Execution {
    auto earlier = client_.order_by_client_id(signal->ticker, order_id);
    if (!earlier) return failed("looking for an earlier order: " + earlier.error().text());
    if (*earlier) return record(*signal, side, **earlier);
    return expire(signal_id, std::move(reason));
  };

  // An order for this signal may exist already (a crash after it was sent): it is recorded, not
  // placed again. The exchange answers a second create with 409, which the client looks up.
  auto market = client_.market(signal->ticker);
  if (!market) {
    if (market.error().status == 404) return give_up("the market " + signal->ticker + " is not listed");
    return failed("looking up " + signal->ticker + ": " + market.error().text());
  }
  if (market->status != "active") return give_up("the market is " + market->status);
  auto ask = ask_of(*market, side);
  if (!ask) return give_up("nobody sells this side now");

  Dollars limit = to_cents(signal->market_price) + settings_.slippage;
  if (*ask > limit) {
    return give_up("the price moved to " + format_dollars(*ask) + ", past the signal's " +
                                 format_dollars(to_cents(signal->market_price)) + " and its slippage");
  }
  // What is held in this market: the exchange's count at the last reconciliation, and what this
  // engine's orders have filled since — an order placed a moment ago by another approval counts.
  Contracts held = held_at_reconcile + filled_since_reconcile_[signal->ticker];
  SizingInput sizing_input{side,
                           signal->predicted_prob,
                           *ask,
                           Dollars{static_cast<std::int64_t>(std::floor(balance * Dollars::per_dollar))},
                           held,
                           Dollars{static_cast<std::int64_t>(std::ceil(spent_today * Dollars::per_dollar))}};
  Sizing sized = size_order(sizing_input, config);
  std::int64_t contracts = std::min<std::int64_t>(sized.contracts, signal->suggested_contracts);
  if (contracts <= 0) return give_up(sized.refusal.empty() ? "no contracts to buy" : sized.refusal);

  // On the YES leg: buying YES bids at the limit; buying NO asks YES at one dollar less it.
  exchange::CreateOrder order{signal->ticker,
                              side == Side::Yes ? exchange::BookSide::Bid : exchange::BookSide::Ask,
                              Contracts::whole(contracts),
                              side == Side::Yes ? limit : one_dollar - limit,
                              exchange::TimeInForce::ImmediateOrCancel,
                              exchange::SelfTradePrevention::TakerAtCross,
                              order_id,
                              std::nullopt};
  auto placed = client_.place_order(order);
  if (!placed) return failed("placing the order: " + placed.error().text());
  return record(*signal, side, *placed);
}

Execution Executor::record(const store::SignalRow& signal, Side side, const exchange::Order& placed) {
  const std::string& signal_id = signal.id;
  filled_since_reconcile_[signal.ticker] += placed.fill_count_fp;

  Dollars fill_cost = placed.taker_fill_cost_dollars.value_or(Dollars{}) +
                      placed.maker_fill_cost_dollars.value_or(Dollars{});
  Dollars fees = placed.taker_fees_dollars.value_or(Dollars{}) + placed.maker_fees_dollars.value_or(Dollars{});
  std::int64_t filled = placed.fill_count_fp.hundredths / Contracts::per_contract;
  store::NewTrade trade{signal_id,
                        signal.ticker,
                        store::parse_category(signal.category),
                        side,
                        filled,
                        filled > 0 ? fill_cost.to_double() / static_cast<double>(filled) : 0.0,
                        (fill_cost + fees).to_double(),
                        filled > 0 ? TradeStatus::Executed : TradeStatus::Canceled,
                        placed.order_id};
  // The order's trade, recorded now or found from before a crash.
  Trade stored;
  auto recorded = pool_->transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    auto existing = store::trade_for_order(conn, placed.order_id);
    if (!existing) return unexpected(existing.error());
    if (*existing) {
      stored = std::move(**existing);
    } else {
      auto inserted = store::insert_trade(conn, trade);
      if (!inserted) return unexpected(inserted.error());
      stored = std::move(*inserted);
    }
    auto moved = store::move_signal(conn, signal_id, SignalStatus::Approved, SignalStatus::Executed);
    if (!moved) return unexpected(moved.error());
    return Done{};
  });
  if (!recorded) return {Execution::Outcome::Failed, "recording the trade: " + recorded.error().message, std::nullopt};
  (void)hub_->publish(events::SignalUpdated{signal_id, SignalStatus::Executed});
  (void)hub_->publish(events::TradeExecuted{{stored}});
  if (filled == 0) return {Execution::Outcome::NothingFilled, "nothing filled within the limit", stored};
  return {Execution::Outcome::Filled, {}, stored};
}

}  // namespace moonwake::engine::trading
