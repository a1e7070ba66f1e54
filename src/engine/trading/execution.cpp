#include "engine/trading/execution.hpp"

#include <cmath>

#include "engine/trading/sizing.hpp"
#include "store/markets.hpp"
#include "exchange/collateral.hpp"
#include "exchange/grid.hpp"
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

// What one contract of the side costs now: its ask.
std::optional<Dollars> ask_of(const exchange::Market& m, Side side) {
  return side == Side::Yes ? m.yes_ask_dollars : m.no_ask_dollars;
}

}  // namespace

void Executor::account_reconciled(const exchange::Balance& balance) {
  std::lock_guard lock(one_at_a_time_);
  filled_since_reconcile_.clear();
  spent_since_reconcile_ = Dollars{};
  reconciled_balance_ = balance;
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
  std::optional<std::int32_t> approved_count;
  Contracts held_at_reconcile;
  TradingConfig config;
  TradingLimits limits;
  Dollars spent_today;
  Dollars balance;
  RiskVerdict verdict;
  {
    auto conn = pool_->acquire();
    // Checked before every order, inside the one execution at a time.
    verdict = risk_.check(*conn);
    auto row = store::signal_by_id(*conn, signal_id);
    if (!row) return failed("reading the signal: " + row.error().message);
    signal = std::move(*row);
    if (signal) {
      auto count = store::approved_contracts(*conn, signal_id);
      if (!count) return failed("reading the approved count: " + count.error().message);
      approved_count = *count;
    }
    config = store::read_trading_config(*conn);
    limits = store::read_limits(*conn);
    auto spent = store::cost_today(*conn);
    if (!spent) return failed("reading today's trades: " + spent.error().message);
    spent_today = Dollars::from_double(*spent);
    balance = Dollars::from_double(store::read_balance(*conn));
    if (signal) {
      held_at_reconcile = store::held_in(store::stored_positions(*conn), signal->ticker);
    }
  }
  if (!signal || signal->status != json::word(SignalStatus::Approved)) {
    return {Execution::Outcome::NotApproved, "no approved signal " + signal_id, std::nullopt};
  }
  if (!verdict.may_buy()) return {Execution::Outcome::Held, verdict.reason, std::nullopt};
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

  const Dollars signal_price = Dollars::from_double(signal->market_price).to_cent();
  Dollars limit = signal_price + settings_.slippage;
  if (*ask > limit) {
    return give_up("the price moved to " + format_dollars(*ask) + ", past the signal's " +
                   format_dollars(signal_price) + " and its slippage");
  }
  // What is held in this market: the exchange's count at the last reconciliation, and what this
  // engine's orders have filled since — an order placed a moment ago by another approval counts.
  // The balance, likewise, less what those orders cost.
  Contracts held = held_at_reconcile + filled_since_reconcile_[signal->ticker];
  Dollars event_spent;
  {
    auto conn = pool_->acquire();
    auto cost = store::event_cost(*conn, market->event_ticker);
    if (!cost) return failed("reading the event's trades: " + cost.error().message);
    event_spent = *cost;
  }
  // Collateral is the market's shard's: an unfunded shard holds the order back, with the reason.
  if (reconciled_balance_) balance = exchange::collateral_for(*reconciled_balance_, market->exchange_index);
  if (balance.micros <= 0) {
    return {Execution::Outcome::Held,
            "shard " + std::to_string(market->exchange_index.value_or(0)) + " of the exchange, where " +
                signal->ticker + " trades, holds no collateral: move funds to it to trade this market",
            std::nullopt};
  }
  // The limit on the market's own price grid, never worse for us than the limit itself.
  const exchange::BookSide book_side = side == Side::Yes ? exchange::BookSide::Bid : exchange::BookSide::Ask;
  auto yes_price = exchange::on_grid(*market, side == Side::Yes ? limit : one_dollar - limit,
                                     exchange::not_worse_for(book_side));
  if (!yes_price) return give_up("no price of the market's grid lies within the signal's limit");
  limit = side == Side::Yes ? *yes_price : one_dollar - *yes_price;
  SizingInput sizing_input{side,  signal->predicted_prob, *ask,  balance - spent_since_reconcile_,
                           held,  spent_today,            limit, event_spent};
  Sizing sized = size_order(sizing_input, config, limits.max_event_exposure, settings_.fees);
  std::int64_t contracts = std::min<std::int64_t>(sized.contracts, signal->suggested_contracts);
  // The user may have approved fewer than suggested: never more is bought.
  if (approved_count) contracts = std::min<std::int64_t>(contracts, *approved_count);
  if (contracts <= 0) return give_up(sized.refusal.empty() ? "no contracts to buy" : sized.refusal);

  // On the YES leg: buying YES bids at the limit; buying NO asks YES at one dollar less it.
  exchange::CreateOrder order{signal->ticker,
                              book_side,
                              Contracts::whole(contracts),
                              *yes_price,
                              exchange::TimeInForce::ImmediateOrCancel,
                              exchange::SelfTradePrevention::TakerAtCross,
                              order_id,
                              std::nullopt};
  // The market's event, for the event limit of the next decision.
  if (auto writer = pool_->writer()) (void)store::record_market_event(**writer, market->ticker, market->event_ticker);
  auto placed = client_.place_order(order);
  if (!placed) return failed("placing the order: " + placed.error().text());
  return record(*signal, side, *placed);
}

Execution Executor::record(const store::SignalRow& signal, Side side, const exchange::Order& placed) {
  const std::string& signal_id = signal.id;
  filled_since_reconcile_[signal.ticker] += placed.fill_count_fp;

  Dollars fill_cost = exchange::fill_cost_of(placed);
  Dollars fees = exchange::fees_of(placed);
  spent_since_reconcile_ += fill_cost + fees;
  store::FilledOrder order{placed.order_id, signal_id,  signal.ticker, store::parse_category(signal.category),
                           side,            placed.fill_count_fp, fill_cost, fees};
  // The order's trade, recorded now or found from before a crash; an order that filled nothing
  // leaves a canceled trade, so that the signal shows what became of it.
  ledger::Outcome outcome;
  std::optional<Trade> unopened;  // a trade the order made without opening a holding
  auto recorded = pool_->transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    unopened.reset();
    if (placed.fill_count_fp.hundredths > 0) {
      auto done = ledger::record_order(conn, order);
      if (!done) return unexpected(done.error());
      outcome = std::move(*done);
      if (!outcome.recorded.opened && outcome.recorded.sale_id) {
        // All of it sold a holding: the sale's own row is the order's trade.
        auto sale = store::trade_by_id(conn, *outcome.recorded.sale_id);
        if (!sale) return unexpected(sale.error());
        unopened = std::move(*sale);
      }
    } else {
      auto existing = store::trade_for_order(conn, placed.order_id, signal.ticker);
      if (!existing) return unexpected(existing.error());
      if (!*existing) {
        auto inserted = store::insert_trade(conn, {signal_id, signal.ticker, order.category, side, 0, 0.0, 0.0,
                                                   TradeStatus::Canceled, placed.order_id});
        if (!inserted) return unexpected(inserted.error());
        unopened = std::move(*inserted);
      }
    }
    auto moved = store::move_signal(conn, signal_id, SignalStatus::Approved, SignalStatus::Executed);
    if (!moved) return unexpected(moved.error());
    return Done{};
  });
  if (!recorded) return {Execution::Outcome::Failed, "recording the trade: " + recorded.error().message, std::nullopt};
  if (outcome.mismatch) report_mismatch(*outcome.mismatch);
  (void)hub_->publish(events::SignalUpdated{signal_id, SignalStatus::Executed});
  std::optional<Trade> trade = unopened ? unopened : outcome.recorded.opened;
  if (trade) (void)hub_->publish(events::TradeExecuted{{*trade}});
  for (const auto& c : outcome.recorded.closed) (void)hub_->publish(events::TradeSettled{c.trade_id, c.pnl});
  if (placed.fill_count_fp.hundredths == 0) return {Execution::Outcome::NothingFilled, "nothing filled within the limit", trade};
  return {Execution::Outcome::Filled, {}, trade};
}

void Executor::report_mismatch(const ledger::Mismatch& mismatch) {
  logger()->error("ledger mismatch: {}", mismatch.text());
  (void)hub_->publish(events::Error{"ledger_mismatch", mismatch.text()});
  if (on_mismatch_) on_mismatch_(mismatch);
}

}  // namespace moonwake::engine::trading
