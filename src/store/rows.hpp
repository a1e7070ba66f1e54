// The store's rows as the service reads them, and the rules that turn their text into values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/models.hpp"
#include "store/query.hpp"

namespace moonwake::store {

// Text-to-value rules. None of them fails: unknown words fall back as each one says.
MarketCategory parse_category(std::string_view text);      // unknown (even "Weather") -> other
Side parse_side(std::string_view text);                    // exactly "yes" -> yes, else no
SignalStatus parse_signal_status(std::string_view text);   // unknown -> pending
TradeStatus parse_trade_status(std::string_view text);     // unknown (e.g. "pending") -> submitted
std::optional<MarketResult> parse_market_result(const std::optional<std::string>& text);  // other word -> unknown
// RFC 3339 with any offset, else "YYYY-MM-DD HH:MM:SS" as UTC, else the current time.
UtcTime parse_datetime(std::string_view text);
// The whole text as a decimal number (sign, point, exponent, or the words for infinity and
// not-a-number); nullopt for anything else.
std::optional<double> parse_double_text(std::string_view text);

// The columns of trade_signals that the signal listings select, in this order.
inline constexpr std::string_view signal_columns =
    "id, ticker, market_title, category, side, predicted_prob, market_price, edge, confidence, reasoning, "
    "suggested_contracts, suggested_price, status, created_at";

struct SignalRow {
  std::string id;
  std::string ticker;
  std::optional<std::string> market_title;
  std::string category;
  std::string side;
  double predicted_prob = 0;
  double market_price = 0;
  double edge = 0;
  double confidence = 0;
  std::optional<std::string> reasoning;
  std::int32_t suggested_contracts = 0;
  double suggested_price = 0;
  std::string status;
  std::string created_at;

  static SignalRow read(const Row& r);
};

inline constexpr std::string_view trade_columns =
    "id, signal_id, ticker, category, side, count, price, cost, pnl, status, kalshi_order_id, created_at, settled_at";

struct TradeRow {
  std::int64_t id = 0;
  std::optional<std::string> signal_id;
  std::string ticker;
  std::string category;
  std::string side;
  std::int32_t count = 0;
  double price = 0;
  double cost = 0;
  std::optional<double> pnl;
  std::string status;
  std::optional<std::string> kalshi_order_id;
  std::string created_at;
  std::optional<std::string> settled_at;

  static TradeRow read(const Row& r);
};

inline constexpr std::string_view market_columns =
    "ticker, title, series_ticker, category, yes_price, no_price, volume, open_interest, close_time, result, "
    "last_updated";

struct MarketRow {
  std::string ticker;
  std::string title;
  std::string series_ticker;
  std::string category;
  std::optional<double> yes_price;
  std::optional<double> no_price;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> open_interest;
  std::string close_time;
  std::optional<std::string> result;
  std::string last_updated;

  static MarketRow read(const Row& r);
};

// date, SUM(wins), SUM(losses), SUM(pnl), SUM(trades), by position.
struct DailyStatsRow {
  std::string date;
  std::int32_t wins = 0;
  std::int32_t losses = 0;
  double pnl = 0;
  std::int32_t trades = 0;

  static DailyStatsRow read(const Row& r);
};

inline constexpr std::string_view mlb_game_columns =
    "game_pk, game_date, status, away_team_id, home_team_id, away_score, home_score, venue_name, away_starter_id, "
    "home_starter_id";

struct MlbGameRow {
  std::int64_t game_pk = 0;
  std::string game_date;
  std::string status;
  std::int64_t away_team_id = 0;
  std::int64_t home_team_id = 0;
  std::optional<std::int32_t> away_score;
  std::optional<std::int32_t> home_score;
  std::optional<std::string> venue_name;
  std::optional<std::int64_t> away_starter_id;
  std::optional<std::int64_t> home_starter_id;

  static MlbGameRow read(const Row& r);

  // Sent as it is read.
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("game_pk", s.game_pk);
    f("game_date", s.game_date);
    f("status", s.status);
    f("away_team_id", s.away_team_id);
    f("home_team_id", s.home_team_id);
    f("away_score", s.away_score);
    f("home_score", s.home_score);
    f("venue_name", s.venue_name);
    f("away_starter_id", s.away_starter_id);
    f("home_starter_id", s.home_starter_id);
  }
};

// A signal id that is not a UUID gets a fresh random one, so it differs on every read.
TradeSignal into_signal(SignalRow row);
Trade into_trade(TradeRow row);
Market into_market(MarketRow row);
DailyStats into_daily_stats(DailyStatsRow row);

}  // namespace moonwake::store
