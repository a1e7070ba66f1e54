// The envelope of every REST reply and the shared error enumeration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "shared/json.hpp"
#include "shared/models.hpp"

namespace moonwake {

// Success with nothing to carry writes `data` as null.
struct NoData {};
inline void write_value(json::Writer& w, NoData) { w.null(); }

// Built through success or failure, which keep ok in step with the optionals: true with data and
// no error, or false with error and no data. The members are public, so code that sets them by
// hand must keep that pairing itself.
template <class T>
struct ApiResponse {
  bool ok = false;
  std::optional<T> data;
  std::optional<std::string> error;

  // Both factories fill the aggregate by position, so they depend on the member order ok, data,
  // error. With T as std::string, swapping data and error would still compile and put the text in
  // the wrong place.
  static ApiResponse success(T value) { return {true, std::move(value), std::nullopt}; }
  static ApiResponse failure(std::string message) { return {false, std::nullopt, std::move(message)}; }
};

// Passes all three members to the writer without looking at ok, so success and failure go through
// the same keys in the same order.
template <class T>
void write_value(json::Writer& w, const ApiResponse<T>& r) {
  w.begin_object();
  w.field("ok", r.ok);
  w.field("data", r.data);
  w.field("error", r.error);
  w.end_object();
}

// The envelope of a failure, whatever the route's data type would have been.
std::string error_envelope(std::string_view message);

// Holds exactly one failure case together with the detail its sentence needs. Code that must tell
// cases apart can look at kind() rather than parse message().
class AppError {
 public:
  // Carries no detail, so its message is a fixed sentence.
  struct Unauthorized {};
  struct Forbidden { std::string detail; };
  struct NotFound { std::string detail; };
  struct Validation { std::string detail; };
  struct RateLimited { std::uint64_t retry_after_secs; };
  struct KalshiApi { std::string detail; };
  struct Database { std::string detail; };
  struct Internal { std::string detail; };
  using Kind = std::variant<Unauthorized, Forbidden, NotFound, Validation, RateLimited, KalshiApi, Database, Internal>;

  // Not explicit, so a function returning AppError can simply return AppError::NotFound{"signal
  // 7"}. The constraint takes this constructor out of overload resolution for types that cannot
  // make a Kind; a bare string is refused because it does not say which case it is.
  template <class V>
    requires std::is_constructible_v<Kind, V>
  AppError(V v) : kind_(std::move(v)) {}
  // Refers into this object, so the reference must not outlive the AppError.
  const Kind& kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
};

// Request and reply records of the REST routes.

struct LoginRequest {
  std::string email;
  std::string password;

  // Calls f once per member with its JSON key. Self can bind to a const or a mutable record, so a
  // single list can serve both writing and reading. The key is the string, not the member name:
  // renaming the member alone leaves the format unchanged. The records below follow the same
  // pattern.
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("email", s.email);
    f("password", s.password);
  }
};

struct RegisterRequest {
  std::string email;
  std::string password;
  std::string display_name;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("email", s.email);
    f("password", s.password);
    f("display_name", s.display_name);
  }
};

struct RefreshTokenRequest {
  std::string refresh_token;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("refresh_token", s.refresh_token);
  }
};

// The user is passed to f as a whole record, so it sits under its own "user" key beside the token
// instead of being merged with it.
struct AuthResponse {
  std::string token;
  User user;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("token", s.token);
    f("user", s.user);
  }
};

// The configuration is nested, not spread over the top level: {"config": {...}}.
struct UpdateConfigRequest {
  TradingConfig config;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("config", s.config);
  }
};

struct EngineStatus {
  bool running = false;
  std::uint64_t uptime_seconds = 0;
  // Both scan times are optional text, so "no such scan" stays distinct from an empty string.
  std::optional<std::string> last_scan;
  std::optional<std::string> next_scan;
  std::vector<std::string> active_scanners;
  std::string version;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("running", s.running);
    f("uptime_seconds", s.uptime_seconds);
    f("last_scan", s.last_scan);
    f("next_scan", s.next_scan);
    f("active_scanners", s.active_scanners);
    f("version", s.version);
  }
};

// Gathers several records into one reply. EngineStatus is nested under "engine_status", so a key
// added to it also appears here.
struct DashboardData {
  Portfolio portfolio;
  std::vector<Trade> recent_trades;
  std::vector<TradeSignal> active_signals;
  std::vector<DailyStats> daily_stats;
  EngineStatus engine_status;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("portfolio", s.portfolio);
    f("recent_trades", s.recent_trades);
    f("active_signals", s.active_signals);
    f("daily_stats", s.daily_stats);
    f("engine_status", s.engine_status);
  }
};

struct ApproveSignalRequest {
  std::string signal_id;
  // An absent count or price is distinct from 0, so code using either must test for presence
  // first.
  std::optional<std::int32_t> contracts;
  std::optional<double> price;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("signal_id", s.signal_id);
    f("contracts", s.contracts);
    f("price", s.price);
  }
};

struct RejectSignalRequest {
  std::string signal_id;
  std::optional<std::string> reason;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("signal_id", s.signal_id);
    f("reason", s.reason);
  }
};

// Read from the query string: every field optional.
struct TradeListRequest {
  std::optional<MarketCategory> category;
  std::optional<TradeStatus> status;
  // The type sets no range: 0 and negative numbers fit in limit and offset, so bounds have to be
  // applied where they are used.
  std::optional<std::int32_t> limit;
  std::optional<std::int32_t> offset;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
    f("status", s.status);
    f("limit", s.limit);
    f("offset", s.offset);
  }
};

// Same paging fields as TradeListRequest, but with no status to filter on.
struct MarketListRequest {
  std::optional<MarketCategory> category;
  std::optional<std::int32_t> limit;
  std::optional<std::int32_t> offset;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
    f("limit", s.limit);
    f("offset", s.offset);
  }
};

struct TradeListResponse {
  std::vector<Trade> trades;
  // Kept apart from the length of trades, so a reply can hold one page and still state a larger
  // count.
  std::int64_t total = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("trades", s.trades);
    f("total", s.total);
  }
};

struct MarketListResponse {
  std::vector<Market> markets;
  std::int64_t total = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("markets", s.markets);
    f("total", s.total);
  }
};

// The numbers start at 0 and are not optional, so one left unset goes out as 0 and cannot be told
// from a real zero.
struct NhlGameSummary {
  std::string away_team;
  std::string home_team;
  std::string start_time;
  double projected_total = 0;
  double away_gf_avg = 0;
  double home_gf_avg = 0;
  std::int32_t market_count = 0;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("away_team", s.away_team);
    f("home_team", s.home_team);
    f("start_time", s.start_time);
    f("projected_total", s.projected_total);
    f("away_gf_avg", s.away_gf_avg);
    f("home_gf_avg", s.home_gf_avg);
    f("market_count", s.market_count);
  }
};

// Two independent lists: a game summary holds only a market_count, and nothing in this record says
// which markets belong to which game.
struct NhlDataResponse {
  std::vector<NhlGameSummary> games;
  std::vector<Market> markets;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("games", s.games);
    f("markets", s.markets);
  }
};

// An object around a single list, so further keys can be added without changing the outer shape of
// the reply.
struct WeatherDataResponse {
  std::vector<WeatherForecast> forecasts;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("forecasts", s.forecasts);
  }
};

struct PoliticalDataResponse {
  std::vector<PoliticalSentiment> sentiments;
  std::vector<PoliticalPost> recent_posts;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("sentiments", s.sentiments);
    f("recent_posts", s.recent_posts);
  }
};

// The scanner is free text here; this record does not check it against the category words.
struct ScanTriggerRequest {
  std::optional<std::string> scanner;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("scanner", s.scanner);
  }
};

// Unlike in the request, the scanner is a plain string, so a reply has to name one even when the
// request left it out.
struct ScanTriggerResponse {
  std::string message;
  std::string scanner;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("message", s.message);
    f("scanner", s.scanner);
  }
};

}  // namespace moonwake
