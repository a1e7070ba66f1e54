/*
 * Fixes the wire format of the events exchanged between server and clients, in both directions.
 * Server events are encoded, compared with literal text, decoded and encoded again; client
 * messages are decoded and either written back or turned into an error string. Comparing encoded
 * text instead of event objects means the event types need no equality operator. Key order, null
 * handling and error wording are all part of what is pinned.
 */
#include "shared/events.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace moonwake {
namespace {

TEST(ServerEvents, EncodedForms) {
  struct Case {
    ServerEvent event;
    std::string text;
  };
  const Case cases[] = {
      {events::Connected{"7.0.0", 12}, R"({"type":"Connected","data":{"version":"7.0.0","uptime_secs":12}})"},
      {events::CloseAllPositions{}, R"({"type":"CloseAllPositions"})"},
      {events::CloseSelectedPositions{}, R"({"type":"CloseSelectedPositions","data":{"tickers":[]}})"},
      {events::ScanTrigger{"all"}, R"({"type":"ScanTrigger","data":{"scanner":"all"}})"},
      {events::BalanceUpdated{std::numeric_limits<double>::quiet_NaN(), 1.0},
       R"({"type":"BalanceUpdated","data":{"balance":null,"portfolio_value":1.0}})"},
      {events::SignalUpdated{"abc", SignalStatus::Approved},
       R"({"type":"SignalUpdated","data":{"id":"abc","status":"approved"}})"},
      {events::Notification{NotificationLevel::Success, "Scan", "Done"},
       R"({"type":"Notification","data":{"level":"success","title":"Scan","body":"Done"}})"},
      {events::PositionUpdated{{Position{"T", "t", MarketCategory::Nba, Side::No, 2, 0.5, 0.6, 0.2}}},
       R"({"type":"PositionUpdated","data":{"ticker":"T","title":"t","category":"nba","side":"no","count":2,)"
       R"("avg_price":0.5,"current_price":0.6,"unrealized_pnl":0.2}})"},
      {events::ScanCompleted{MarketCategory::Weather, 40, 2},
       R"({"type":"ScanCompleted","data":{"category":"weather","markets_scanned":40,"signals_generated":2}})"},
      {events::EngineStatusChanged{false, "Engine paused"},
       R"({"type":"EngineStatusChanged","data":{"running":false,"message":"Engine paused"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.event), c.text);
    // A listener reads the same stream back (a non-finite number, written null, cannot be).
    auto back = decode_server_event(c.text);
    // The choice is made by searching the text, so any case containing "null" is expected to fail
    // decoding. Here that is only BalanceUpdated, whose NaN balance is written as null and cannot
    // be read back as a number. A new case with a legitimate null would need another test than
    // this one.
    if (c.text.find("null") != std::string::npos) {
      EXPECT_FALSE(back);
      continue;
    }
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(encode(*back), c.text);
  }
}

TEST(ServerEvents, EveryVariantRoundTrips) {
  // Default content of each of the 22 variants survives encode then decode.
  auto check = [](ServerEvent e) {
    // ASSERT_TRUE returns from this lambda only, so one variant that fails does not keep the
    // others from being checked.
    auto back = decode_server_event(encode(e));
    ASSERT_TRUE(back) << encode(e) << ": " << back.error();
    EXPECT_EQ(encode(*back), encode(e));
  };
  // Expands to one check per index of the variant, each building that alternative with its default
  // content. The count comes from variant_size_v, so a newly added event is covered without an
  // edit here, provided it can be default-constructed.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check(ServerEvent(std::in_place_index<I>)), ...);
  }(std::make_index_sequence<std::variant_size_v<ServerEvent>>{});
}

// Messages come as an object with "type" and "data" in either order, or as an array holding the
// same two by position. Events without content accept a missing or null "data" but refuse {}.
// Events with content require "data" even when its fields are optional: TriggerScan with {} passes
// and without "data" fails. Unknown keys such as "id" are ignored, a repeated known key is
// refused, and omitted optional fields are written back as null.
TEST(ClientEvents, Decoding) {
  struct Case {
    std::string text;
    std::string result;  // the event written back, or "error: " and the error's start
  };
  const Case cases[] = {
      {R"({"type":"PauseEngine"})", R"({"type":"PauseEngine"})"},
      {R"({"type":"PauseEngine","data":null})", R"({"type":"PauseEngine"})"},
      {R"({"type":"ResumeEngine","id":1})", R"({"type":"ResumeEngine"})"},
      {R"({"type":"ApproveSignal","data":{"signal_id":"abc"}})",
       R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":null}})"},
      {R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":null}})",
       R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":null}})"},
      {R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":5}})",
       R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":5}})"},
      {R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":"5"}})",
       "error: data.contracts: invalid type: string \"5\", expected i32"},
      {R"({"type":"ApproveSignal","data":{"signal_id":"abc","contracts":1.5}})", "error: data.contracts"},
      {R"({"type":"ApproveSignal","data":{"contracts":1}})", "error: data.signal_id: missing field `signal_id`"},
      {R"({"type":"ApproveSignal","data":{"signal_id":"a","signal_id":"b"}})",
       "error: data.signal_id: duplicate field `signal_id`"},
      {R"({"type":"TriggerScan","data":{}})", R"({"type":"TriggerScan","data":{"category":null}})"},
      {R"({"type":"TriggerScan","data":{"category":"nhl"}})", R"({"type":"TriggerScan","data":{"category":"nhl"}})"},
      {R"({"type":"TriggerScan"})", "error: data: missing field `data`"},
      {R"({"data":{"signal_id":"abc"},"type":"RejectSignal"})",
       R"({"type":"RejectSignal","data":{"signal_id":"abc"}})"},
      {R"(["RejectSignal",{"signal_id":"abc"}])", R"({"type":"RejectSignal","data":{"signal_id":"abc"}})"},
      {R"(["PauseEngine"])", R"({"type":"PauseEngine"})"},
      {R"(["PauseEngine",null,1])", "error: .: invalid length 3"},
      {R"({"type":"Subscribe","data":{"channels":["trades","all"]}})",
       R"({"type":"Subscribe","data":{"channels":["trades","all"]}})"},
      {R"({"type":"Subscribe","data":{"channels":["Trades"]}})",
       "error: data.channels[0]: unknown variant `Trades`, expected one of `trades`, `signals`, `portfolio`, "
       "`weather`, `political`, `mlb`, `engine`, `all`"},
      {R"({"type":"Unsubscribe","data":{"channels":["nhl"]}})", "error: data.channels[0]: unknown variant `nhl`"},
      {R"({"type":"approveSignal","data":{"signal_id":"abc"}})",
       "error: type: unknown variant `approveSignal`, expected one of `ApproveSignal`, `RejectSignal`, "
       "`PauseEngine`, `ResumeEngine`, `TriggerScan`, `Subscribe`, `Unsubscribe`"},
      {R"({"type":"PauseEngine","type":"ResumeEngine"})", "error: type: duplicate field `type`"},
      {R"({"type":"RejectSignal","data":{"signal_id":"a"},"data":{"signal_id":"b"}})",
       "error: data: duplicate field `data`"},
      {R"({"data":{}})", "error: type: missing field `type`"},
      {R"({"type":"PauseEngine","data":{}})", "error: data: invalid type: a map, expected unit"},
      {R"("PauseEngine")", "error: .: invalid type: string"},
      {"hello", "error: parse error at line 1, column 1"},
      {R"({"type":5})", "error: type: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto e = decode_client_event(c.text);
    // Success and failure become one string, so a message wrongly accepted or wrongly refused
    // shows up in the same comparison as a wrong result.
    std::string got = e ? encode(*e) : "error: " + e.error();
    // Only the start is compared, so a case may leave out the tail of a long error, such as the
    // list of accepted variants. A decoded event is still checked in full, since its expected text
    // ends with the brace that closes the object.
    EXPECT_TRUE(got.starts_with(c.result)) << c.text << "\n got: " << got << "\nwant: " << c.result;
  }
}

}  // namespace
}  // namespace moonwake
