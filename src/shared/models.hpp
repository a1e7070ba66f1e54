// The domain records and enumerations that the engine, the service and the interface share.
// Each has one JSON form: fields in the order listed here, absent optionals written as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/categories.hpp"
#include "shared/json.hpp"
#include "shared/time.hpp"
#include "shared/uuid.hpp"

namespace moonwake {

// Each enumeration here has a word list at the end of this header, in the same order as its
// enumerators. Add, remove or move an enumerator and its word together.
enum class Side { Yes, No };
enum class TradeStatus { Submitted, Executed, Settled, Canceled, Failed };
enum class SignalStatus { Pending, Approved, Executed, Rejected, Expired };
// Other stays last: its value, 5, is also the number of switches in CategoryConfig. A category
// added before it gets a slot there by itself, but needs its word in Words<MarketCategory>,
// because display_name indexes the words by the enumerator's value without a bounds check.
enum class MarketCategory { Weather, Political, Nhl, Nba, Mlb, Other };
enum class MarketResult { Yes, No, Unknown };
enum class SentimentTrend { Bullish, Bearish, Neutral };

// How a category is shown in log and notification text: "Weather", "Nhl", ...
std::string_view display_name(MarketCategory c);

struct Market {
  std::string ticker;
  std::string title;
  std::string series_ticker;
  // Named because the enumeration's zero value is Weather: a record whose category was never set
  // must not pass for a weather market.
  MarketCategory category = MarketCategory::Other;
  double yes_price = 0;
  double no_price = 0;
  std::int64_t volume = 0;
  std::int64_t open_interest = 0;
  UtcTime close_time;
  // Empty and Unknown are different states: the first becomes null, the second the word "unknown".
  std::optional<MarketResult> result;
  UtcTime last_updated;

  // Self is deduced as const or non-const, so one body can hand f read-only references for writing
  // and mutable ones for reading. The key is a literal of its own, so renaming a member leaves the
  // JSON unchanged, while a member left out here is missing from it. The records below follow the
  // same pattern.
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("title", s.title);
    f("series_ticker", s.series_ticker);
    f("category", s.category);
    f("yes_price", s.yes_price);
    f("no_price", s.no_price);
    f("volume", s.volume);
    f("open_interest", s.open_interest);
    f("close_time", s.close_time);
    f("result", s.result);
    f("last_updated", s.last_updated);
  }
};

struct TradeSignal {
  Uuid id;
  std::string ticker;
  // Title and category are copies held by value, so a signal can be shown without its Market but
  // does not follow later changes there.
  std::string market_title;
  MarketCategory category = MarketCategory::Other;
  Side side = Side::Yes;
  double predicted_prob = 0;
  double market_price = 0;
  // Plain data: nothing here recomputes it when predicted_prob or market_price changes.
  double edge = 0;
  double confidence = 0;
  std::string reasoning;
  std::int32_t suggested_contracts = 0;
  double suggested_price = 0;
  // A new signal starts as Pending. The record accepts any later status, so the order of the
  // transitions is up to the code that sets them.
  SignalStatus status = SignalStatus::Pending;
  UtcTime created_at;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("id", s.id);
    f("ticker", s.ticker);
    f("market_title", s.market_title);
    f("category", s.category);
    f("side", s.side);
    f("predicted_prob", s.predicted_prob);
    f("market_price", s.market_price);
    f("edge", s.edge);
    f("confidence", s.confidence);
    f("reasoning", s.reasoning);
    f("suggested_contracts", s.suggested_contracts);
    f("suggested_price", s.suggested_price);
    f("status", s.status);
    f("created_at", s.created_at);
  }
};

struct Trade {
  std::int64_t id = 0;
  // Empty when the trade is not linked to a signal.
  std::optional<Uuid> signal_id;
  std::string ticker;
  MarketCategory category = MarketCategory::Other;
  Side side = Side::Yes;
  std::int32_t count = 0;
  // Price and cost are doubles, unlike Dollars in money.hpp. Exact sums belong in that type, with
  // to_double as the step into a record like this one.
  double price = 0;
  double cost = 0;
  // Empty is not zero: null says that no result is recorded, 0 that the trade came out even.
  std::optional<double> pnl;
  TradeStatus status = TradeStatus::Submitted;
  std::optional<std::string> kalshi_order_id;
  UtcTime created_at;
  std::optional<UtcTime> settled_at;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("id", s.id);
    f("signal_id", s.signal_id);
    f("ticker", s.ticker);
    f("category", s.category);
    f("side", s.side);
    f("count", s.count);
    f("price", s.price);
    f("cost", s.cost);
    f("pnl", s.pnl);
    f("status", s.status);
    f("kalshi_order_id", s.kalshi_order_id);
    f("created_at", s.created_at);
    f("settled_at", s.settled_at);
  }
};

struct Position {
  std::string ticker;
  std::string title;
  MarketCategory category = MarketCategory::Other;
  Side side = Side::Yes;
  std::int32_t count = 0;
  double avg_price = 0;
  // A snapshot, like unrealized_pnl below: setting one does not update the other.
  double current_price = 0;
  double unrealized_pnl = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("title", s.title);
    f("category", s.category);
    f("side", s.side);
    f("count", s.count);
    f("avg_price", s.avg_price);
    f("current_price", s.current_price);
    f("unrealized_pnl", s.unrealized_pnl);
  }
};

struct Portfolio {
  double balance = 0;
  double portfolio_value = 0;
  std::vector<Position> open_positions;
  double daily_pnl = 0;
  double total_pnl = 0;
  // Stored beside wins and losses and not derived from them here, so code that changes the counts
  // must set the rate as well.
  double win_rate = 0;
  std::int64_t total_trades = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("balance", s.balance);
    f("portfolio_value", s.portfolio_value);
    f("open_positions", s.open_positions);
    f("daily_pnl", s.daily_pnl);
    f("total_pnl", s.total_pnl);
    f("win_rate", s.win_rate);
    f("total_trades", s.total_trades);
    f("wins", s.wins);
    f("losses", s.losses);
  }
};

struct CategoryDayStats {
  MarketCategory category = MarketCategory::Other;
  std::int32_t wins = 0;
  std::int32_t losses = 0;
  double pnl = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
    f("wins", s.wins);
    f("losses", s.losses);
    f("pnl", s.pnl);
  }
};

struct DailyStats {
  // Plain text, so this record checks neither its form nor the calendar.
  std::string date;
  std::int32_t wins = 0;
  std::int32_t losses = 0;
  double pnl = 0;
  // A separate count: nothing here makes it equal to wins plus losses.
  std::int32_t trades = 0;
  std::vector<CategoryDayStats> categories;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("date", s.date);
    f("wins", s.wins);
    f("losses", s.losses);
    f("pnl", s.pnl);
    f("trades", s.trades);
    f("categories", s.categories);
  }
};

// Each category's scanner switch, under the category's switch key, in the table's order.
struct CategoryConfig {
  // This is 5 with the present enumerators, Weather at 0 to Mlb at 4, so Other is itself the first
  // index past the end of the array.
  static constexpr std::size_t count = static_cast<std::size_t>(MarketCategory::Other);
  // Filled explicitly because an array initialised with {} holds false throughout. A
  // CategoryConfig built without values therefore has all its switches on.
  std::array<bool, count> on = [] {
    std::array<bool, count> all{};
    all.fill(true);
    return all;
  }();

  // Whether the category's switch is on; "other" has none and is never scanned.
  bool enabled(MarketCategory category) const {
    // Other casts to 5, and 5 < 5 is false, so the && stops before on[5] could be read out of
    // bounds.
    auto i = static_cast<std::size_t>(category);
    return i < count && on[i];
  }
  void set(MarketCategory category, bool enabled) {
    // The same bound as in enabled: setting Other changes nothing and reports nothing.
    if (auto i = static_cast<std::size_t>(category); i < count) on[i] = enabled;
  }

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    // The index is not checked here, unlike in enabled and set, so the table may hold only
    // categories that come before Other. A category without a row is never passed to f and keeps
    // whatever its switch already held. std::array<bool> yields a real bool& that f can store
    // into, where std::vector<bool> would yield a proxy.
    for (const auto& row : categories::all()) f(row.switch_key, s.on[static_cast<std::size_t>(row.category)]);
  }
};

// A record built without values has zero limits and both flags off, yet its category switches are
// on, through CategoryConfig's own initialiser.
struct TradingConfig {
  double min_edge = 0;
  std::int32_t max_position_size = 0;
  double max_daily_exposure = 0;
  double kelly_fraction = 0;
  bool require_approval = false;
  bool enable_yes_trading = false;
  double daily_stop_loss = 0;
  double min_balance_to_trade = 0;
  CategoryConfig categories;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("min_edge", s.min_edge);
    f("max_position_size", s.max_position_size);
    f("max_daily_exposure", s.max_daily_exposure);
    f("kelly_fraction", s.kelly_fraction);
    f("require_approval", s.require_approval);
    f("enable_yes_trading", s.enable_yes_trading);
    f("daily_stop_loss", s.daily_stop_loss);
    f("min_balance_to_trade", s.min_balance_to_trade);
    f("categories", s.categories);
  }
};

// Limits kept beside the trading configuration and read and written on a route of their own, so
// that the configuration record keeps its thirteen fields.
struct TradingLimits {
  double max_event_exposure = 0;  // dollars the engine may have at stake in one event, all its markets together

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("max_event_exposure", s.max_event_exposure);
  }
};

struct ForecastSource {
  std::string name;
  double high_temp = 0;
  // Neither normalised nor checked here, so a reader of the sources cannot assume that the weights
  // add up to 1.
  double weight = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("name", s.name);
    f("high_temp", s.high_temp);
    f("weight", s.weight);
  }
};

struct WeatherForecast {
  std::string city;
  std::string city_key;
  std::string date;
  double high_temp = 0;
  double low_temp = 0;
  std::vector<ForecastSource> sources;
  // Mean and deviation are stored values: changing sources does not update them.
  double ensemble_mean = 0;
  double ensemble_std = 0;
  UtcTime fetched_at;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("city", s.city);
    f("city_key", s.city_key);
    f("date", s.date);
    f("high_temp", s.high_temp);
    f("low_temp", s.low_temp);
    f("sources", s.sources);
    f("ensemble_mean", s.ensemble_mean);
    f("ensemble_std", s.ensemble_std);
    f("fetched_at", s.fetched_at);
  }
};

struct PoliticalPost {
  std::string content;
  std::string author;
  double sentiment = 0;
  double impact = 0;
  UtcTime created_at;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("content", s.content);
    f("author", s.author);
    f("sentiment", s.sentiment);
    f("impact", s.impact);
    f("created_at", s.created_at);
  }
};

struct PoliticalSentiment {
  std::string topic;
  // Stored apart from top_posts, so it need not equal the size of that list.
  std::int32_t post_count = 0;
  double avg_sentiment = 0;
  double avg_impact = 0;
  // Named because the enumeration's zero value is Bullish, and a topic without data must not lean
  // either way.
  SentimentTrend trend = SentimentTrend::Neutral;
  std::vector<PoliticalPost> top_posts;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("topic", s.topic);
    f("post_count", s.post_count);
    f("avg_sentiment", s.avg_sentiment);
    f("avg_impact", s.avg_impact);
    f("trend", s.trend);
    f("top_posts", s.top_posts);
  }
};

struct MlbGameContext {
  std::int64_t game_pk = 0;
  std::string opponent;
  std::string opponent_abbrev;
  bool is_home = false;
  // Name and throwing hand are separate optionals, so either may be present without the other.
  std::optional<std::string> starter_name;
  std::optional<std::string> starter_throws;
  double park_factor = 0;
  // Text, unlike the UtcTime members of other records, so reading it applies no time format.
  std::string game_time;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("game_pk", s.game_pk);
    f("opponent", s.opponent);
    f("opponent_abbrev", s.opponent_abbrev);
    f("is_home", s.is_home);
    f("starter_name", s.starter_name);
    f("starter_throws", s.starter_throws);
    f("park_factor", s.park_factor);
    f("game_time", s.game_time);
  }
};

struct MlbGameSummary {
  std::int64_t game_pk = 0;
  std::string game_date;
  std::string status;
  std::string away_team;
  std::string home_team;
  std::string away_abbrev;
  std::string home_abbrev;
  // Optional so that a game without a score can be told from a score of 0. Check that both sides
  // are present before comparing them, since an empty optional compares as less than any number.
  std::optional<std::int32_t> away_score;
  std::optional<std::int32_t> home_score;
  std::optional<std::string> away_starter;
  std::optional<std::string> home_starter;
  std::string venue;
  std::optional<double> projected_total_runs;
  std::optional<double> projected_total_hits;
  std::int32_t signal_count = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("game_pk", s.game_pk);
    f("game_date", s.game_date);
    f("status", s.status);
    f("away_team", s.away_team);
    f("home_team", s.home_team);
    f("away_abbrev", s.away_abbrev);
    f("home_abbrev", s.home_abbrev);
    f("away_score", s.away_score);
    f("home_score", s.home_score);
    f("away_starter", s.away_starter);
    f("home_starter", s.home_starter);
    f("venue", s.venue);
    f("projected_total_runs", s.projected_total_runs);
    f("projected_total_hits", s.projected_total_hits);
    f("signal_count", s.signal_count);
  }
};

struct MlbBatterSummary {
  std::int64_t player_id = 0;
  std::string name;
  std::string team;
  std::string position;
  double batting_avg = 0;
  double avg_hits = 0;
  double avg_rbi = 0;
  double avg_total_bases = 0;
  double avg_strikeouts = 0;
  double ops = 0;
  double last_7_hits = 0;
  double last_7_rbi = 0;
  double last_7_total_bases = 0;
  double last_7_strikeouts = 0;
  // std::optional holds the game inside the batter record, so MlbGameContext must be fully defined
  // above this point.
  std::optional<MlbGameContext> today_game;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("player_id", s.player_id);
    f("name", s.name);
    f("team", s.team);
    f("position", s.position);
    f("batting_avg", s.batting_avg);
    f("avg_hits", s.avg_hits);
    f("avg_rbi", s.avg_rbi);
    f("avg_total_bases", s.avg_total_bases);
    f("avg_strikeouts", s.avg_strikeouts);
    f("ops", s.ops);
    f("last_7_hits", s.last_7_hits);
    f("last_7_rbi", s.last_7_rbi);
    f("last_7_total_bases", s.last_7_total_bases);
    f("last_7_strikeouts", s.last_7_strikeouts);
    f("today_game", s.today_game);
  }
};

struct MlbDashboard {
  std::vector<MlbGameSummary> games_today;
  // Both lists use the same record, and nothing here stops a player from appearing in both.
  std::vector<MlbBatterSummary> hot_batters;
  std::vector<MlbBatterSummary> cold_batters;
  std::int32_t active_signals = 0;
  std::optional<std::string> scan_time;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("games_today", s.games_today);
    f("hot_batters", s.hot_batters);
    f("cold_batters", s.cold_batters);
    f("active_signals", s.active_signals);
    f("scan_time", s.scan_time);
  }
};

struct User {
  Uuid id;
  std::string email;
  // Inside User this name hides the free function display_name; a member function that needs the
  // function must write moonwake::display_name.
  std::string display_name;
  std::optional<std::string> api_key_hash;
  UtcTime created_at;
  std::optional<UtcTime> last_login;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("id", s.id);
    f("email", s.email);
    f("display_name", s.display_name);
    f("api_key_hash", s.api_key_hash);
    f("created_at", s.created_at);
    f("last_login", s.last_login);
  }
};

}  // namespace moonwake

namespace moonwake::json {

// These specialisations stand in moonwake::json because a template may be specialised only in a
// namespace that encloses it. Each must be visible before the first use that would instantiate
// Words for its type, which is why they sit in the same header as the enumerations.
template <>
struct Words<Side> {
  static constexpr std::array<std::string_view, 2> list = {"yes", "no"};
};
// Executed is index 1 here and index 2 in SignalStatus, so a shared word must be looked up in the
// list of its own type.
template <>
struct Words<TradeStatus> {
  static constexpr std::array<std::string_view, 5> list = {"submitted", "executed", "settled", "canceled", "failed"};
};
template <>
struct Words<SignalStatus> {
  static constexpr std::array<std::string_view, 5> list = {"pending", "approved", "executed", "rejected", "expired"};
};
// display_name builds its capitalised copies from this list: Nhl has the value 2, list[2] is
// "nhl", and the text shown is "Nhl". If the size is raised without adding a word, the last entry
// is an empty view and display_name returns an empty text for it.
template <>
struct Words<MarketCategory> {
  static constexpr std::array<std::string_view, 6> list = {"weather", "political", "nhl", "nba", "mlb", "other"};
};
// The first two words and values match those of Side, but scoped enumerations do not convert into
// each other, so going from one to the other takes an explicit mapping.
template <>
struct Words<MarketResult> {
  static constexpr std::array<std::string_view, 3> list = {"yes", "no", "unknown"};
};
template <>
struct Words<SentimentTrend> {
  static constexpr std::array<std::string_view, 3> list = {"bullish", "bearish", "neutral"};
};

}  // namespace moonwake::json
