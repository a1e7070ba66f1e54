// The exchange's records as its API writes them (Trade API v2): the subset the engine reads and
// the paper exchange writes. Money and counts are fixed-point text, read exactly; unknown keys
// are ignored, so fields the exchange adds later do no harm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/money.hpp"
#include "shared/json.hpp"

namespace moonwake::exchange {

using moonwake::Contracts;
using moonwake::cost_of;
using moonwake::Dollars;
using moonwake::format_contracts;
using moonwake::format_dollars;
using moonwake::format_price;
using moonwake::parse_contracts;
using moonwake::parse_dollars;

// {"code", "message", "details"}: every refusal's body.
struct ErrorBody {
  std::string code;
  std::string message;
  std::optional<std::string> details;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("code", s.code);
    f("message", s.message);
    f("details", s.details);
  }
};
struct ErrorReply {
  ErrorBody error;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("error", s.error);
  }
};

struct ExchangeStatus {
  bool exchange_active = false;
  bool trading_active = false;
  std::optional<std::string> exchange_estimated_resume_time;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("exchange_active", s.exchange_active);
    f("trading_active", s.trading_active);
    f("exchange_estimated_resume_time", s.exchange_estimated_resume_time);
  }
};

// One stretch of a market's price grid: the prices from `start` to `end`, both included, in
// steps of `step` from `start`.
struct PriceRange {
  Dollars start;
  Dollars end;
  Dollars step;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("start", s.start);
    f("end", s.end);
    f("step", s.step);
  }
};

// A market's status as the exchange reports it (the list filter uses other words: open, closed…).
// What describes a market beyond its prices is optional here: the engine needs little of it, and
// the paper exchange passes on what a followed market's listing says.
struct Market {
  std::string ticker;
  std::string event_ticker;
  std::optional<std::string> market_type;  // binary, scalar
  std::optional<std::string> series_ticker;
  std::optional<std::string> title;
  std::optional<std::string> yes_sub_title;
  std::optional<std::string> no_sub_title;
  std::string status;  // initialized, active, inactive, closed, determined, disputed, amended, finalized
  std::optional<std::string> created_time;
  std::optional<std::string> updated_time;
  std::string open_time;
  std::string close_time;
  std::optional<std::string> latest_expiration_time;
  std::optional<std::int64_t> settlement_timer_seconds;
  std::optional<bool> can_close_early;
  std::optional<Dollars> yes_bid_dollars;
  std::optional<Dollars> yes_ask_dollars;
  std::optional<Dollars> no_bid_dollars;
  std::optional<Dollars> no_ask_dollars;
  std::optional<Dollars> last_price_dollars;
  std::optional<Contracts> volume_fp;
  std::optional<Contracts> volume_24h_fp;
  std::optional<Contracts> open_interest_fp;
  std::optional<std::string> result;  // yes, no, scalar or empty
  std::optional<std::string> rules_secondary;
  std::optional<std::string> price_level_structure;
  std::optional<std::string> strike_type;
  std::optional<double> floor_strike;
  std::optional<double> cap_strike;
  std::optional<std::string> rules_primary;
  std::optional<std::int32_t> exchange_index;           // the shard it trades on; absent: shard 0
  std::optional<std::vector<PriceRange>> price_ranges;  // the prices an order may name (see on_grid)
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("event_ticker", s.event_ticker);
    f("market_type", s.market_type);
    f("series_ticker", s.series_ticker);
    f("title", s.title);
    f("yes_sub_title", s.yes_sub_title);
    f("no_sub_title", s.no_sub_title);
    f("status", s.status);
    f("created_time", s.created_time);
    f("updated_time", s.updated_time);
    f("open_time", s.open_time);
    f("close_time", s.close_time);
    f("latest_expiration_time", s.latest_expiration_time);
    f("settlement_timer_seconds", s.settlement_timer_seconds);
    f("can_close_early", s.can_close_early);
    f("yes_bid_dollars", s.yes_bid_dollars);
    f("yes_ask_dollars", s.yes_ask_dollars);
    f("no_bid_dollars", s.no_bid_dollars);
    f("no_ask_dollars", s.no_ask_dollars);
    f("last_price_dollars", s.last_price_dollars);
    f("volume_fp", s.volume_fp);
    f("volume_24h_fp", s.volume_24h_fp);
    f("open_interest_fp", s.open_interest_fp);
    f("result", s.result);
    f("rules_secondary", s.rules_secondary);
    f("price_level_structure", s.price_level_structure);
    f("strike_type", s.strike_type);
    f("floor_strike", s.floor_strike);
    f("cap_strike", s.cap_strike);
    f("rules_primary", s.rules_primary);
    f("exchange_index", s.exchange_index);
    f("price_ranges", s.price_ranges);
  }
};

// A series as GET /series lists it: what the engine needs to find the series of a kind and
// what settles them.
struct SettlementSource {
  std::optional<std::string> name;
  std::optional<std::string> url;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("name", s.name);
    f("url", s.url);
  }
};

struct Series {
  std::string ticker;
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::vector<SettlementSource>> settlement_sources;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("title", s.title);
    f("category", s.category);
    f("settlement_sources", s.settlement_sources);
  }
};

struct SeriesList {
  std::optional<std::vector<Series>> series;  // null when the category has none
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("series", s.series);
  }
};

struct MarketsPage {
  std::vector<Market> markets;
  std::optional<std::string> cursor;  // absent or empty: the last page
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("markets", s.markets);
    f("cursor", s.cursor);
  }
};

struct MarketReply {
  Market market;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("market", s.market);
  }
};

// One price level of a book: [price, count], both as text.
struct PriceLevel {
  Dollars price;
  Contracts count;
};
void read_value(const json::Value& v, const std::string& path, PriceLevel& out);
void write_value(json::Writer& w, const PriceLevel& level);

// Bids only, each side ascending by price: the best bid is the last level. The best YES ask is
// one dollar less the best NO bid.
struct OrderBook {
  std::optional<std::vector<PriceLevel>> yes_dollars;
  std::optional<std::vector<PriceLevel>> no_dollars;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("yes_dollars", s.yes_dollars);
    f("no_dollars", s.no_dollars);
  }
};
struct OrderBookReply {
  OrderBook orderbook_fp;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("orderbook_fp", s.orderbook_fp);
  }
};

// What one exchange shard holds of the balance, in dollars (unlike the whole balance beside it).
struct ShardBalance {
  std::int32_t exchange_index = 0;
  Dollars balance;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("exchange_index", s.exchange_index);
    f("balance", s.balance);
  }
};

// The balance is whole cents here, unlike the rest of the API. Collateral is kept per shard: an
// order is covered by its market's shard alone (see collateral_for).
struct Balance {
  std::int64_t balance = 0;
  std::optional<std::int64_t> portfolio_value;
  std::optional<std::int64_t> updated_ts;
  std::optional<std::vector<ShardBalance>> balance_breakdown;  // absent: the exchange keeps one balance
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("balance", s.balance);
    f("portfolio_value", s.portfolio_value);
    f("updated_ts", s.updated_ts);
    f("balance_breakdown", s.balance_breakdown);
  }
};

// A net position: positive holds YES, negative holds NO.
struct MarketPosition {
  std::string ticker;
  Contracts position_fp;
  Dollars market_exposure_dollars;
  std::optional<Dollars> total_traded_dollars;
  std::optional<Dollars> realized_pnl_dollars;
  std::optional<Dollars> fees_paid_dollars;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("position_fp", s.position_fp);
    f("market_exposure_dollars", s.market_exposure_dollars);
    f("total_traded_dollars", s.total_traded_dollars);
    f("realized_pnl_dollars", s.realized_pnl_dollars);
    f("fees_paid_dollars", s.fees_paid_dollars);
  }
};
struct PositionsPage {
  std::vector<MarketPosition> market_positions;
  std::optional<std::string> cursor;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("market_positions", s.market_positions);
    f("cursor", s.cursor);
  }
};

enum class BookSide { Bid, Ask };
enum class TimeInForce { FillOrKill, GoodTillCanceled, ImmediateOrCancel };
enum class SelfTradePrevention { TakerAtCross, Maker };

// A V2 order: `side` and `price` are on the YES leg. A bid buys YES at `price`; an ask sells YES
// at `price`, which is buying NO at one dollar less `price`. `price` must lie on the market's grid
// (on_grid) and be written in four decimals at most. A field left unset is not sent: the exchange
// would read a null as a value.
struct CreateOrder {
  static constexpr bool omits_absent = true;
  std::string ticker;
  BookSide side = BookSide::Bid;
  Contracts count;
  Dollars price;
  TimeInForce time_in_force = TimeInForce::ImmediateOrCancel;
  SelfTradePrevention self_trade_prevention_type = SelfTradePrevention::TakerAtCross;
  std::optional<std::string> client_order_id;
  std::optional<bool> reduce_only;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("side", s.side);
    f("count", s.count);
    f("price", s.price);
    f("time_in_force", s.time_in_force);
    f("self_trade_prevention_type", s.self_trade_prevention_type);
    f("client_order_id", s.client_order_id);
    f("reduce_only", s.reduce_only);
  }
};

// An order as the read endpoints give it.
struct Order {
  std::string order_id;
  std::optional<std::string> client_order_id;
  std::string ticker;
  std::string status;  // resting, canceled, executed
  std::optional<std::string> outcome_side;  // yes, no
  std::optional<std::string> book_side;     // bid, ask
  Dollars yes_price_dollars;
  Contracts fill_count_fp;
  Contracts remaining_count_fp;
  std::optional<Contracts> initial_count_fp;
  std::optional<Dollars> taker_fill_cost_dollars;
  std::optional<Dollars> maker_fill_cost_dollars;
  std::optional<Dollars> taker_fees_dollars;
  std::optional<Dollars> maker_fees_dollars;
  std::optional<std::string> created_time;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("order_id", s.order_id);
    f("client_order_id", s.client_order_id);
    f("ticker", s.ticker);
    f("status", s.status);
    f("outcome_side", s.outcome_side);
    f("book_side", s.book_side);
    f("yes_price_dollars", s.yes_price_dollars);
    f("fill_count_fp", s.fill_count_fp);
    f("remaining_count_fp", s.remaining_count_fp);
    f("initial_count_fp", s.initial_count_fp);
    f("taker_fill_cost_dollars", s.taker_fill_cost_dollars);
    f("maker_fill_cost_dollars", s.maker_fill_cost_dollars);
    f("taker_fees_dollars", s.taker_fees_dollars);
    f("maker_fees_dollars", s.maker_fees_dollars);
    f("created_time", s.created_time);
  }
};

// What an order's fills cost, maker and taker together, and the fees it paid.
inline Dollars fill_cost_of(const Order& o) {
  return o.taker_fill_cost_dollars.value_or(Dollars{}) + o.maker_fill_cost_dollars.value_or(Dollars{});
}
inline Dollars fees_of(const Order& o) {
  return o.taker_fees_dollars.value_or(Dollars{}) + o.maker_fees_dollars.value_or(Dollars{});
}
struct OrderReply {
  Order order;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("order", s.order);
  }
};
struct OrdersPage {
  std::vector<Order> orders;
  std::optional<std::string> cursor;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("orders", s.orders);
    f("cursor", s.cursor);
  }
};

// The answer to a create. Whether its counts come as text or numbers is not settled, so the
// engine reads the order itself (by id) for what filled rather than trusting these.
struct CreatedOrder {
  std::string order_id;
  std::optional<std::string> client_order_id;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("order_id", s.order_id);
    f("client_order_id", s.client_order_id);
  }
};

struct Fill {
  std::string fill_id;
  std::string order_id;
  std::string ticker;
  std::optional<std::string> outcome_side;
  std::optional<std::string> book_side;
  Contracts count_fp;
  Dollars yes_price_dollars;
  std::optional<Dollars> no_price_dollars;
  std::optional<bool> is_taker;
  std::optional<Dollars> fee_cost;
  std::optional<std::string> created_time;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("fill_id", s.fill_id);
    f("order_id", s.order_id);
    f("ticker", s.ticker);
    f("outcome_side", s.outcome_side);
    f("book_side", s.book_side);
    f("count_fp", s.count_fp);
    f("yes_price_dollars", s.yes_price_dollars);
    f("no_price_dollars", s.no_price_dollars);
    f("is_taker", s.is_taker);
    f("fee_cost", s.fee_cost);
    f("created_time", s.created_time);
  }
};
struct FillsPage {
  std::vector<Fill> fills;
  std::optional<std::string> cursor;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("fills", s.fills);
    f("cursor", s.cursor);
  }
};

// revenue and value are whole cents here, as the balance is.
struct Settlement {
  std::string ticker;
  std::optional<std::string> event_ticker;
  std::string market_result;  // yes, no, scalar
  Contracts yes_count_fp;
  Contracts no_count_fp;
  std::optional<Dollars> yes_total_cost_dollars;
  std::optional<Dollars> no_total_cost_dollars;
  std::int64_t revenue = 0;
  std::optional<Dollars> fee_cost;
  std::string settled_time;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("event_ticker", s.event_ticker);
    f("market_result", s.market_result);
    f("yes_count_fp", s.yes_count_fp);
    f("no_count_fp", s.no_count_fp);
    f("yes_total_cost_dollars", s.yes_total_cost_dollars);
    f("no_total_cost_dollars", s.no_total_cost_dollars);
    f("revenue", s.revenue);
    f("fee_cost", s.fee_cost);
    f("settled_time", s.settled_time);
  }
};
struct SettlementsPage {
  std::vector<Settlement> settlements;
  std::optional<std::string> cursor;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("settlements", s.settlements);
    f("cursor", s.cursor);
  }
};

}  // namespace moonwake::exchange

namespace moonwake::json {
template <>
struct Words<exchange::BookSide> {
  static constexpr std::array<std::string_view, 2> list = {"bid", "ask"};
};
template <>
struct Words<exchange::TimeInForce> {
  static constexpr std::array<std::string_view, 3> list = {"fill_or_kill", "good_till_canceled", "immediate_or_cancel"};
};
template <>
struct Words<exchange::SelfTradePrevention> {
  static constexpr std::array<std::string_view, 2> list = {"taker_at_cross", "maker"};
};
}  // namespace moonwake::json
