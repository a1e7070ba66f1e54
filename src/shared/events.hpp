// The live event protocol: ServerEvent (pushed to clients and published on the event hub) and
// ClientEvent (commands a WebSocket client sends). A message is {"type": name, "data": content};
// variants without content have no "data" key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/expected.hpp"
#include "shared/json.hpp"
#include "shared/models.hpp"

namespace moonwake {

// The words in Words<Channel>::list stand in this same order, Trades first and All last, so a new
// channel goes into the same place in both.
enum class Channel { Trades, Signals, Portfolio, Weather, Political, Mlb, Engine, All };
enum class NotificationLevel { Info, Success, Warning, Error };

}  // namespace moonwake

namespace moonwake::json {
// A specialisation has to be declared in a namespace enclosing its template and before its first
// use, which is why the namespace is switched here, ahead of the events.
template <>
struct Words<Channel> {
  static constexpr std::array<std::string_view, 8> list = {"trades",    "signals", "portfolio", "weather",
                                                           "political", "mlb",     "engine",    "all"};
};
// Same order as NotificationLevel: "info" for Info through "error" for Error.
template <>
struct Words<NotificationLevel> {
  static constexpr std::array<std::string_view, 4> list = {"info", "success", "warning", "error"};
};
}  // namespace moonwake::json

namespace moonwake::events {

// A variant whose "data" is one record of the domain, written in that record's own form.
template <class R>
struct Carrying {
  // The member's name matters: the encoder and decoder look for it and unwrap it. A NewSignal goes
  // out with the signal's own form directly under "data", with no "record" key between.
  R record;
};

// For events that list fields, the strings given to f are the keys inside "data", not beside
// "type".
struct Connected {
  std::string version;
  std::uint64_t uptime_secs = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("version", s.version);
    f("uptime_secs", s.uptime_secs);
  }
};
struct Heartbeat {
  std::string timestamp;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("timestamp", s.timestamp);
  }
};
// A derived struct rather than an alias, so each event stays a distinct type in the variant even
// if two were to carry the same record.
struct NewSignal : Carrying<TradeSignal> {};
// Sends only the id and the new status, where NewSignal carries the whole signal; a receiver needs
// the signal already to show more than that.
struct SignalUpdated {
  std::string id;
  SignalStatus status = SignalStatus::Pending;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("id", s.id);
    f("status", s.status);
  }
};
struct TradeExecuted : Carrying<Trade> {};
// Identifies the trade by an integer, while signals are identified by strings.
struct TradeSettled {
  std::int64_t trade_id = 0;
  double pnl = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("trade_id", s.trade_id);
    f("pnl", s.pnl);
  }
};
struct BalanceUpdated {
  double balance = 0;
  double portfolio_value = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("balance", s.balance);
    f("portfolio_value", s.portfolio_value);
  }
};
struct PositionUpdated : Carrying<Position> {};
// The day is plain text and its totals are sent together, so a receiver can replace its figures
// instead of adding to them.
struct DailyPnlUpdated {
  std::string date;
  double pnl = 0;
  std::int32_t wins = 0;
  std::int32_t losses = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("date", s.date);
    f("pnl", s.pnl);
    f("wins", s.wins);
    f("losses", s.losses);
  }
};
struct EngineStatusChanged {
  bool running = false;
  std::string message;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("running", s.running);
    f("message", s.message);
  }
};
struct ScanCompleted {
  // Starts as Other, which has no row in the category table, so the sender has to set the real
  // category.
  MarketCategory category = MarketCategory::Other;
  std::int32_t markets_scanned = 0;
  std::int32_t signals_generated = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
    f("markets_scanned", s.markets_scanned);
    f("signals_generated", s.signals_generated);
  }
};
struct ForecastUpdated : Carrying<WeatherForecast> {};
struct HighImpactPost : Carrying<PoliticalPost> {};
// Carries both the old and the new trend, so a receiver can describe the change without
// remembering the previous state.
struct SentimentShift {
  std::string topic;
  SentimentTrend old_trend = SentimentTrend::Neutral;
  SentimentTrend new_trend = SentimentTrend::Neutral;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("topic", s.topic);
    f("old_trend", s.old_trend);
    f("new_trend", s.new_trend);
  }
};
struct MlbDashboardUpdated : Carrying<MlbDashboard> {};
struct MlbGameUpdated : Carrying<MlbGameSummary> {};
// Names a scanner in free text, unlike the client command TriggerScan, which takes a category.
struct ScanTrigger {
  std::string scanner;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("scanner", s.scanner);
  }
};
// Having no members is what makes it encode as {"type": "CloseAllPositions"} alone. Giving it a
// field would make "data" required when decoding.
struct CloseAllPositions {};
struct CloseSelectedPositions {
  // An empty list is still written under "data", so it stays distinct from CloseAllPositions.
  std::vector<std::string> tickers;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("tickers", s.tickers);
  }
};
struct PositionClosed {
  std::string ticker;
  std::int32_t contracts = 0;
  double sell_price = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("ticker", s.ticker);
    f("contracts", s.contracts);
    f("sell_price", s.sell_price);
  }
};
struct Error {
  std::string code;
  std::string message;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("code", s.code);
    f("message", s.message);
  }
};
struct Notification {
  // Info applies unless the sender chooses another level.
  NotificationLevel level = NotificationLevel::Info;
  std::string title;
  std::string body;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("level", s.level);
    f("title", s.title);
    f("body", s.body);
  }
};

// Client commands.
struct ApproveSignal {
  std::string signal_id;
  // Absent is distinct from 0. Unlike the REST approval request, this command has no price.
  std::optional<std::int32_t> contracts;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("signal_id", s.signal_id);
    f("contracts", s.contracts);
  }
};
struct RejectSignal {
  std::string signal_id;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("signal_id", s.signal_id);
  }
};
// Empty, so when decoding, "data" may be left out or null; other content is refused.
struct PauseEngine {};
struct ResumeEngine {};
struct TriggerScan {
  // None means no category was named, which is not the same as naming Other.
  std::optional<MarketCategory> category;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
  }
};
// One command can name several channels: {"type": "Subscribe", "data": {"channels": ["trades",
// "mlb"]}}.
struct Subscribe {
  std::vector<Channel> channels;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("channels", s.channels);
  }
};
// The same content as Subscribe, so only "type" tells the two apart.
struct Unsubscribe {
  std::vector<Channel> channels;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("channels", s.channels);
  }
};

}  // namespace moonwake::events

namespace moonwake {

// Alternatives in declaration order: the index is the variant's number on the wire tables.
using ServerEvent =
    std::variant<events::Connected, events::Heartbeat, events::NewSignal, events::SignalUpdated,
                 events::TradeExecuted, events::TradeSettled, events::BalanceUpdated, events::PositionUpdated,
                 events::DailyPnlUpdated, events::EngineStatusChanged, events::ScanCompleted,
                 events::ForecastUpdated, events::HighImpactPost, events::SentimentShift,
                 events::MlbDashboardUpdated, events::MlbGameUpdated, events::ScanTrigger, events::CloseAllPositions,
                 events::CloseSelectedPositions, events::PositionClosed, events::Error, events::Notification>;

using ClientEvent = std::variant<events::ApproveSignal, events::RejectSignal, events::PauseEngine,
                                 events::ResumeEngine, events::TriggerScan, events::Subscribe, events::Unsubscribe>;

// Entry i names alternative i of ServerEvent: Connected is 0 and Notification is 21. Encoding and
// decoding both rely on this, so a new event goes into the same position in both lists.
inline constexpr std::array<std::string_view, 22> server_event_names = {
    "Connected",          "Heartbeat",     "NewSignal",       "SignalUpdated",       "TradeExecuted",
    "TradeSettled",       "BalanceUpdated", "PositionUpdated", "DailyPnlUpdated",     "EngineStatusChanged",
    "ScanCompleted",      "ForecastUpdated", "HighImpactPost", "SentimentShift",      "MlbDashboardUpdated",
    "MlbGameUpdated",     "ScanTrigger",   "CloseAllPositions", "CloseSelectedPositions", "PositionClosed",
    "Error",              "Notification"};

// Same rule for ClientEvent, from ApproveSignal at 0 to Unsubscribe at 6.
inline constexpr std::array<std::string_view, 7> client_event_names = {
    "ApproveSignal", "RejectSignal", "PauseEngine", "ResumeEngine", "TriggerScan", "Subscribe", "Unsubscribe"};

// Catches an alternative added without a name, or the reverse. Only the counts are compared: two
// swapped names would still compile and mislabel both events.
static_assert(std::variant_size_v<ServerEvent> == server_event_names.size());
static_assert(std::variant_size_v<ClientEvent> == client_event_names.size());

// Gives the same name that encode writes as "type". The view points at constant text, so it may
// outlive the event.
inline std::string_view event_name(const ServerEvent& e) { return server_event_names[e.index()]; }
inline std::string_view event_name(const ClientEvent& e) { return client_event_names[e.index()]; }

std::string encode(const ServerEvent& e);
std::string encode(const ClientEvent& e);

// Decoding takes the object form (keys in any order, other keys skipped) or the array form
// [type, data]. The error describes what did not fit.
Expected<ServerEvent, std::string> decode_server_event(std::string_view text);
// {"type": "PauseEngine"} and ["PauseEngine"] give the same event. Server event names are not
// looked up here, so "Heartbeat" is an error.
Expected<ClientEvent, std::string> decode_client_event(std::string_view text);

}  // namespace moonwake
