// Wire forms of the records: key order, nulls present, number and time forms, and reading rules.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shared/api.hpp"
#include "shared/models.hpp"

namespace moonwake {
namespace {

using namespace std::chrono;

// The parse result is dereferenced unchecked, so a literal passed here has to be valid RFC 3339
// text.
UtcTime t(const char* text) { return {*parse_rfc3339(text)}; }
// Built during static initialisation, before a test runs, and dereferenced in the same unchecked
// way.
const Uuid signal_id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// Whole records are compared as text, so a key out of order, a field left out where null belongs,
// or a number with a different tail fails the comparison.
TEST(RecordForms, WrittenExactly) {
  // The four optional fields stay empty and have to appear as null, not vanish. The cost is 3
  // contracts at 0.42, which is 1.26.
  Trade open_trade{7, std::nullopt, "KXHIGHNY-26DEC15-B45", MarketCategory::Weather, Side::No, 3, 0.42, 1.26,
                   std::nullopt, TradeStatus::Executed, std::nullopt, t("2026-12-15T03:04:05Z"), std::nullopt};
  // A copy with only the optional fields and the status changed, so the first two expected texts
  // differ just there. The 250 ms in settled_at must keep three fraction digits.
  Trade settled = open_trade;
  settled.signal_id = signal_id;
  settled.pnl = 1.74;
  settled.status = TradeStatus::Settled;
  settled.kalshi_order_id = "ord-1";
  settled.settled_at = t("2026-12-15T04:00:00.250Z");

  // Volume and open interest are whole numbers and come out as 0, while a double of zero, as in
  // the portfolio below, comes out as 0.0.
  Market open_market{"T", "Title", "S", MarketCategory::Nhl, 0.5, 0.5, 0, 0,
                     t("2026-12-16T00:00:00Z"), std::nullopt, t("2026-12-15T00:00:00Z")};

  // The edge is a neighbour of the double nearest 0.11. Writing fewer digits would give 0.11 and
  // read back as another number, so the long tail has to survive.
  TradeSignal sig{signal_id, "T", "", MarketCategory::Mlb, Side::Yes, 0.61, 0.5, 0.11000000000000001, 0.8, "",
                  5, 0.5, SignalStatus::Pending, t("2026-12-15T03:04:05.123456Z")};

  // JSON has no NaN, so such a balance must turn into null for the text to stay valid. The 3/4 win
  // rate is exact in binary and prints as 0.75; fields not set here show their defaults, zeros and
  // an empty list.
  Portfolio nan_balance;
  nan_balance.balance = std::numeric_limits<double>::quiet_NaN();
  nan_balance.win_rate = 3.0 / 4.0;
  nan_balance.total_trades = 4;
  nan_balance.wins = 3;
  nan_balance.losses = 1;

  EngineStatus status{true, 42, std::nullopt, std::nullopt, {"weather"}, "7.0.0"};
  // Used inside AuthResponse, which shows that a nested record follows the same rules: the nil id
  // in full and the absent hash and login time as null.
  User user{Uuid::nil(), "a@b", "A", std::nullopt, t("2026-12-15T03:04:05Z"), std::nullopt};

  struct Case {
    std::string written;
    std::string expected;
  };
  // Both texts of a row are made while the table is built. The last rows cover a whole double,
  // which keeps its .0 as 100.0, a sum such as 0.1 + 0.2, which keeps all its digits, and the
  // reply envelope, where a success still carries "error":null.
  const Case cases[] = {
      {json::to_text(open_trade),
       R"({"id":7,"signal_id":null,"ticker":"KXHIGHNY-26DEC15-B45","category":"weather","side":"no","count":3,)"
       R"("price":0.42,"cost":1.26,"pnl":null,"status":"executed","kalshi_order_id":null,)"
       R"("created_at":"2026-12-15T03:04:05Z","settled_at":null})"},
      {json::to_text(settled),
       R"({"id":7,"signal_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","ticker":"KXHIGHNY-26DEC15-B45",)"
       R"("category":"weather","side":"no","count":3,"price":0.42,"cost":1.26,"pnl":1.74,"status":"settled",)"
       R"("kalshi_order_id":"ord-1","created_at":"2026-12-15T03:04:05Z","settled_at":"2026-12-15T04:00:00.250Z"})"},
      {json::to_text(open_market),
       R"({"ticker":"T","title":"Title","series_ticker":"S","category":"nhl","yes_price":0.5,"no_price":0.5,)"
       R"("volume":0,"open_interest":0,"close_time":"2026-12-16T00:00:00Z","result":null,)"
       R"("last_updated":"2026-12-15T00:00:00Z"})"},
      {json::to_text(sig),
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","ticker":"T","market_title":"","category":"mlb",)"
       R"("side":"yes","predicted_prob":0.61,"market_price":0.5,"edge":0.11000000000000001,"confidence":0.8,)"
       R"("reasoning":"","suggested_contracts":5,"suggested_price":0.5,"status":"pending",)"
       R"("created_at":"2026-12-15T03:04:05.123456Z"})"},
      {json::to_text(nan_balance),
       R"({"balance":null,"portfolio_value":0.0,"open_positions":[],"daily_pnl":0.0,"total_pnl":0.0,)"
       R"("win_rate":0.75,"total_trades":4,"wins":3,"losses":1})"},
      {json::to_text(DailyStats{"2026-12-15", 1, 2, 0.0, 3, {}}),
       R"({"date":"2026-12-15","wins":1,"losses":2,"pnl":0.0,"trades":3,"categories":[]})"},
      {json::to_text(status),
       R"({"running":true,"uptime_seconds":42,"last_scan":null,"next_scan":null,"active_scanners":["weather"],)"
       R"("version":"7.0.0"})"},
      {json::to_text(AuthResponse{"tok", user}),
       R"({"token":"tok","user":{"id":"00000000-0000-0000-0000-000000000000","email":"a@b","display_name":"A",)"
       R"("api_key_hash":null,"created_at":"2026-12-15T03:04:05Z","last_login":null}})"},
      {json::to_text(TradingLimits{100.0}), R"({"max_event_exposure":100.0})"},
      {json::to_text(TradingLimits{0.30000000000000004}), R"({"max_event_exposure":0.30000000000000004})"},
      {json::to_text(ApiResponse<TradeListResponse>::success({{}, 0})),
       R"({"ok":true,"data":{"trades":[],"total":0},"error":null})"},
  };
  // EXPECT lets the remaining records be compared after one differs.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// Reads in two stages and folds both kinds of error into one string. Text that is not JSON gets
// the prefix "syntax: ", while a document that does not fit T gives the reader's own message,
// which starts with the path of the field. Tests can therefore tell the two stages apart by the
// text alone.
template <class T>
Expected<T, std::string> read_text(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc) return unexpected("syntax: " + doc.error());
  auto r = json::read<T>(*doc);
  if (!r) return unexpected(r.error().text());
  return std::move(*r);
}

// Writes, reads and writes again, then compares the two texts, so a field that reading drops or
// alters shows up as a difference.
TEST(RecordForms, RoundTrip) {
  // One nanosecond past midnight needs a nine-digit fraction, which both the writer and the reader
  // must carry without loss.
  Trade trade{9, signal_id, "T", MarketCategory::Political, Side::Yes, 1, 0.1, 0.1, -0.1, TradeStatus::Failed,
              "o", t("2026-01-01T00:00:00.000000001Z"), t("2026-01-02T00:00:00Z")};
  auto back = read_text<Trade>(json::to_text(trade));
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::to_text(*back), json::to_text(trade));
}

// Each accepted record is written back, which shows what reading made of the input: a price that
// was not sent becomes null, an unknown key disappears, and 100 read into a double returns as
// 100.0.
TEST(RequestRecords, ReadingRules) {
  // Spliced into the request and also into the expected output, so its keys must stay in the order
  // the writer uses and without spaces.
  const std::string categories =
      R"({"weather_enabled":true,"political_enabled":false,"nhl_enabled":true,"nba_enabled":true,"mlb_enabled":true})";
  // The money limits are given as whole numbers on purpose of the check below: 100, 50 and 10 come
  // back as 100.0, 50.0 and 10.0, while max_position_size is an integer and stays 10.
  const std::string config = R"({"min_edge":0.05,"max_position_size":10,"max_daily_exposure":100,)"
                             R"("kelly_fraction":0.25,"require_approval":true,"enable_yes_trading":true,)"
                             R"("daily_stop_loss":50,"min_balance_to_trade":10,"categories":)" +
                             categories + "}";
  struct Case {
    std::string name;
    Expected<std::string, std::string> result;  // the record written back, or the error
    std::string expected;
    bool ok;
  };
  // Brings results of different record types to one type, so that a single table can hold them; an
  // error passes through unchanged.
  auto as_text = [](auto r) -> Expected<std::string, std::string> {
    if (!r) return unexpected(r.error());
    return json::to_text(*r);
  };
  // Absent and null mean the same for an optional field, but a required field must be present. A
  // repeated key is refused rather than the last one winning. 3000000000 is a whole number yet
  // above the i32 limit of 2147483647, so it is an invalid value, not an invalid type. A nested
  // error carries its full path: with an empty categories object and no min_edge, config.min_edge
  // is the one reported. Variant names are case-sensitive.
  const Case cases[] = {
      {"approve with contracts", as_text(read_text<ApproveSignalRequest>(R"({"signal_id":"s","contracts":3})")),
       R"({"signal_id":"s","contracts":3,"price":null})", true},
      {"approve contracts 2.5", as_text(read_text<ApproveSignalRequest>(R"({"signal_id":"s","contracts":2.5})")),
       "contracts: invalid type: floating point `2.5`, expected i32", false},
      {"approve contracts text", as_text(read_text<ApproveSignalRequest>(R"({"signal_id":"s","contracts":"5"})")),
       "contracts: invalid type: string \"5\", expected i32", false},
      {"approve contracts too big",
       as_text(read_text<ApproveSignalRequest>(R"({"signal_id":"s","contracts":3000000000})")),
       "contracts: invalid value: integer `3000000000`, expected i32", false},
      {"reject reason null", as_text(read_text<RejectSignalRequest>(R"({"signal_id":"s","reason":null})")),
       R"({"signal_id":"s","reason":null})", true},
      {"reject reason absent", as_text(read_text<RejectSignalRequest>(R"({"signal_id":"s"})")),
       R"({"signal_id":"s","reason":null})", true},
      {"login extra key", as_text(read_text<LoginRequest>(R"({"email":"a","password":"b","remember":true})")),
       R"({"email":"a","password":"b"})", true},
      {"login duplicate", as_text(read_text<LoginRequest>(R"({"email":"a","password":"b","password":"c"})")),
       "password: duplicate field `password`", false},
      {"register without display_name", as_text(read_text<RegisterRequest>(R"({"email":"a","password":"b"})")),
       "display_name: missing field `display_name`", false},
      {"config", as_text(read_text<UpdateConfigRequest>(R"({"config":)" + config + "}")),
       R"({"config":{"min_edge":0.05,"max_position_size":10,"max_daily_exposure":100.0,"kelly_fraction":0.25,)"
       R"("require_approval":true,"enable_yes_trading":true,"daily_stop_loss":50.0,"min_balance_to_trade":10.0,)"
       R"("categories":)" + categories + "}}",
       true},
      {"config without categories",
       as_text(read_text<TradingConfig>(
           R"({"min_edge":0.05,"max_position_size":10,"max_daily_exposure":100,"kelly_fraction":0.25,)"
           R"("require_approval":true,"enable_yes_trading":true,"daily_stop_loss":50,"min_balance_to_trade":10})")),
       "categories: missing field `categories`", false},
      {"limits", as_text(read_text<TradingLimits>(R"({"max_event_exposure":100,"note":1})")),
       R"({"max_event_exposure":100.0})", true},
      {"limits missing", as_text(read_text<TradingLimits>("{}")),
       "max_event_exposure: missing field `max_event_exposure`", false},
      {"limits text", as_text(read_text<TradingLimits>(R"({"max_event_exposure":"100"})")),
       "max_event_exposure: invalid type: string \"100\", expected f64", false},
      {"nested missing", as_text(read_text<UpdateConfigRequest>(R"({"config":{"categories":{}}})")),
       "config.min_edge: missing field `min_edge`", false},
      {"category capital", as_text(read_text<CategoryDayStats>(R"({"category":"Weather","wins":1,"losses":0,"pnl":1})")),
       "category: unknown variant `Weather`, expected one of `weather`, `political`, `nhl`, `nba`, `mlb`, `other`",
       false},
      {"category lower", as_text(read_text<CategoryDayStats>(R"({"category":"weather","wins":1,"losses":0,"pnl":1})")),
       R"({"category":"weather","wins":1,"losses":0,"pnl":1.0})", true},
      {"time not rfc3339", as_text(read_text<PoliticalPost>(
                               R"({"content":"c","author":"a","sentiment":0,"impact":0,"created_at":"2026-01-01 00:00:00"})")),
       "created_at: invalid value: string \"2026-01-01 00:00:00\", expected an RFC 3339 time", false},
      {"uuid not a uuid", as_text(read_text<User>(R"({"id":"x","email":"a","display_name":"A","api_key_hash":null,)"
                                                  R"("created_at":"2026-01-01T00:00:00Z","last_login":null})")),
       "id: invalid value: string \"x\", expected a UUID", false},
  };
  for (const auto& c : cases) {
    // Ends the test when a row lands on the wrong side, since the next line would then read a
    // value or an error that is not there. The message prints whichever side exists.
    ASSERT_EQ(bool(c.result), c.ok) << c.name << ": " << (c.result ? *c.result : c.result.error());
    EXPECT_EQ(c.ok ? *c.result : c.result.error(), c.expected) << c.name;
  }
}

// An enumeration has two spellings: the lower-case word on the wire and a display name with only
// its first letter raised, so the league shows as Nhl and not NHL.
TEST(Enumerations, WordsAndDisplayNames) {
  EXPECT_EQ(json::to_text(std::vector<TradeStatus>{TradeStatus::Submitted, TradeStatus::Canceled}),
            R"(["submitted","canceled"])");
  EXPECT_EQ(json::to_text(SentimentTrend::Bearish), R"("bearish")");
  EXPECT_EQ(json::to_text(MarketResult::Unknown), R"("unknown")");
  EXPECT_EQ(display_name(MarketCategory::Nhl), "Nhl");
  EXPECT_EQ(display_name(MarketCategory::Weather), "Weather");
}

}  // namespace
}  // namespace moonwake
