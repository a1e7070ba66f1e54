// An account on the paper exchange with the engine's store beside it: markets laid out by hand,
// approved signals executed as the engine executes them, orders sent behind the store's back (as
// an engine that died before recording them sent them), and the store read back.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/trading/execution.hpp"
#include "integration/paper_stand_in.hpp"
#include "store/account.hpp"
#include "store/rows.hpp"
#include "store/signals.hpp"
#include "store/trading_config.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::test {

inline Dollars usd(std::string_view text) { return *exchange::parse_dollars(text); }
inline exchange::PriceLevel level(std::string_view price, std::int64_t count) {
  return {usd(price), Contracts::whole(count)};
}

class TradingAccount : public PaperStandIn {
 public:
  ScratchStore scratch{"moonwake-account"};
  std::shared_ptr<store::Pool> pool = scratch.pool();
  std::shared_ptr<bus::EventHub> hub = bus::EventHub::create(4096);
  std::unique_ptr<exchange::ExchangeClient> client = std::make_unique<exchange::ExchangeClient>(client_options());
  paper::Clock::time_point start = paper::Clock::now();
  engine::trading::Risk risk{true};

  TradingAccount() {
    // Limits wide enough that every order is the size the test asks for.
    TradingConfig config = store::default_config();
    config.min_edge = 0;
    config.max_position_size = 10'000;
    config.max_daily_exposure = 100'000;
    config.kelly_fraction = 1;
    config.enable_yes_trading = true;
    config.min_balance_to_trade = 0;
    EXPECT_TRUE(store::save_trading_config(*pool, config));
    auto writer = pool->writer();
    EXPECT_TRUE(writer && store::write_balance(**writer, usd("1000")));
  }
  ~TradingAccount() {
    client.reset();
    pool.reset();
  }

  // A weather market with these books (bids, best last), closing `open_for` after the start.
  void list(const std::string& ticker, std::vector<exchange::PriceLevel> yes_bids,
            std::vector<exchange::PriceLevel> no_bids, std::chrono::seconds open_for = std::chrono::hours(1),
            double probability = 0.5) {
    paper::PaperMarket m;
    m.listing.ticker = ticker;
    m.listing.event_ticker = ticker.substr(0, ticker.rfind('-'));
    m.listing.series_ticker = ticker.substr(0, ticker.find('-'));
    m.listing.open_time = paper::rfc3339(start);
    m.listing.close_time = paper::rfc3339(start + open_for);
    m.category = "weather";
    m.probability = probability;
    m.fair = 0.5;
    m.closes = start + open_for;
    m.yes_bids = std::move(yes_bids);
    m.no_bids = std::move(no_bids);
    service->exchange->list(std::move(m));
  }

  // What one contract of the side costs now on the paper exchange.
  std::optional<Dollars> ask(const std::string& ticker, Side side) const {
    auto m = service->exchange->market(ticker);
    if (!m) return std::nullopt;
    return side == Side::Yes ? m->yes_ask_dollars : m->no_ask_dollars;
  }

  // An approved signal for `contracts` of the side at its ask, believed well above it.
  void approve(const std::string& id, const std::string& ticker, Side side, std::int64_t contracts) {
    double price = ask(ticker, side).value_or(usd("0.50")).to_double();
    auto writer = pool->writer();
    ASSERT_TRUE(writer);
    auto r = store::execute(**writer,
                            "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, "
                            "market_price, edge, confidence, suggested_contracts, suggested_price, status) VALUES "
                            "(?, ?, 'T', 'weather', ?, ?, ?, 0.3, 0.8, ?, ?, 'approved')",
                            {id, ticker, json::word(side), std::min(0.99, price + 0.3), price, contracts, price});
    ASSERT_TRUE(r) << r.error().message;
  }

  // Approved and executed, as the engine executes a signal.
  engine::trading::Execution buy(const std::string& id, const std::string& ticker, Side side, std::int64_t contracts) {
    approve(id, ticker, side, contracts);
    engine::trading::Executor executor(*client, pool, hub, risk);
    return executor.execute(id);
  }

  // The order an engine sends for a signal before it dies: at the ask plus a cent, on the YES leg.
  exchange::Order sent_behind_the_store(const std::string& signal_id, const std::string& ticker, Side side,
                                        std::int64_t contracts) {
    Dollars limit = ask(ticker, side).value_or(usd("0.50")) + Dollars::from_cents(1);
    exchange::CreateOrder order{ticker,
                                side == Side::Yes ? exchange::BookSide::Bid : exchange::BookSide::Ask,
                                Contracts::whole(contracts),
                                side == Side::Yes ? limit : usd("1") - limit,
                                exchange::TimeInForce::ImmediateOrCancel,
                                exchange::SelfTradePrevention::TakerAtCross,
                                exchange::signal_order_id(signal_id),
                                std::nullopt};
    auto placed = service->exchange->create(order, paper::Clock::now());
    EXPECT_TRUE(placed) << (placed ? "" : placed.error().message);
    return placed ? *placed : exchange::Order{};
  }

  std::vector<store::TradeRow> trades() {
    const std::string sql = "SELECT " + std::string(store::trade_columns) + " FROM trades ORDER BY id";
    auto rows = store::query<store::TradeRow>(*pool->acquire(), sql, {}, store::TradeRow::read);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    return rows ? *rows : std::vector<store::TradeRow>{};
  }

  // The market's executed trades as one signed count: + YES, − NO.
  std::int64_t open_count(const std::string& ticker) {
    std::int64_t n = 0;
    for (const auto& t : trades()) {
      if (t.ticker == ticker && t.status == "executed") n += t.side == "yes" ? t.count : -t.count;
    }
    return n;
  }

  std::int64_t position(const std::string& ticker) const {
    for (const auto& p : service->exchange->positions()) {
      if (p.ticker == ticker) return p.position_fp.hundredths / Contracts::per_contract;
    }
    return 0;
  }

  std::string signal_status(const std::string& id) {
    auto row = store::signal_by_id(*pool->acquire(), id);
    return row && *row ? (*row)->status : "none";
  }

  // The events published since the receiver last looked, of one kind.
  template <class E>
  static std::vector<E> events_of(const std::vector<ServerEvent>& all) {
    std::vector<E> out;
    for (const auto& e : all) {
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  static std::vector<ServerEvent> drain(bus::Receiver& receiver) {
    std::vector<ServerEvent> out;
    while (auto next = receiver.try_next()) {
      if (const auto* e = std::get_if<bus::PublishedPtr>(&*next)) out.push_back((*e)->event);
    }
    return out;
  }
};

}  // namespace moonwake::test
