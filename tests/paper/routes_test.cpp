// The paper exchange's replies, from its route handlers without a socket: what a market's own
// listing says is what a reply says, and only what it leaves out is filled in.
#include "paper/routes.hpp"

#include <gtest/gtest.h>

namespace moonwake::paper {
namespace {

const Clock::time_point t0 = Clock::from_time_t(1'797'000'000);

// Builds the router once for each test and calls its handlers directly. Markets are added to the
// service's exchange after the routes exist, and the handlers see them because they share that
// service.
class PaperReplies : public ::testing::Test {
 protected:
  std::shared_ptr<PaperService> service = std::make_shared<PaperService>();
  net::Router router;

  void SetUp() override {
    PaperExchange::Options options;
    // Unlike the 3600 the followed listing gives, so the reply shows which of the two a settlement
    // timer came from.
    options.settlement_delay = std::chrono::seconds(45);
    service->exchange = std::make_shared<PaperExchange>(options);
    router = routes(service);
  }

  // The body of a public GET, parsed.
  json::Value get(std::string_view pattern, std::vector<std::string> params) {
    // The pattern is compared as written, braces included, and not matched against a real path.
    // The values for its placeholders go in params, in order, as the router would have supplied
    // them.
    for (const auto& route : router) {
      if (route.method != net::Method::Get || route.path != std::string(api_prefix) + std::string(pattern)) continue;
      net::Request request;
      request.params = std::move(params);
      net::Reply reply = route.handler(request);
      EXPECT_EQ(reply.status, 200u) << reply.body;
      return *json::parse(reply.body);
    }
    // Records the failure without leaving the function, which still has to return a value.
    ADD_FAILURE() << "no route " << pattern;
    return {};
  }

  // Gives strings bare and other values as JSON text, so one table can hold both "3600" and
  // "binary". A missing key reads as "(absent)", which keeps it apart from a field that is present
  // and empty, such as result.
  static std::string text(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr) return "(absent)";
    return v->kind == json::Value::Kind::String ? v->string : json::to_text(*v);
  }
};

// Searches objects and arrays to any depth, so a null inside a nested list counts as much as one
// at the top.
bool has_null(const json::Value& v) {
  if (v.is_null()) return true;
  for (const auto& [key, member] : v.members) {
    if (has_null(member)) return true;
  }
  for (const auto& item : v.items) {
    if (has_null(item)) return true;
  }
  return false;
}

TEST_F(PaperReplies, AFollowedMarketKeepsWhatItsListingSaysAndTheRestIsFilledIn) {
  // As the exchange's public data lists it: its own sub titles, times and terms, no book yet.
  exchange::Market followed;
  followed.ticker = "KXHIGHNY-26DEC17-T60";
  followed.event_ticker = "KXHIGHNY-26DEC17";
  followed.series_ticker = "KXHIGHNY";
  followed.status = "active";
  followed.yes_sub_title = "60° or above";
  followed.no_sub_title = "59° or below";
  followed.created_time = "2026-12-10T14:00:00Z";
  followed.updated_time = "2026-12-11T09:30:00Z";
  followed.open_time = "2026-12-16T15:00:00Z";
  followed.close_time = "2026-12-18T04:59:00Z";
  followed.latest_expiration_time = "2026-12-25T15:00:00Z";
  followed.settlement_timer_seconds = 3600;
  followed.can_close_early = true;
  followed.rules_secondary = "Revised reports count until the next day.";
  followed.price_level_structure = "tapered_deci_cent";
  service->exchange->follow(followed, "weather");

  // One of the paper world's own, with a book and no word on its terms.
  PaperMarket listed;
  listed.listing.ticker = "KXHIGHNY-26DEC17-B58.5";
  listed.listing.event_ticker = "KXHIGHNY-26DEC17";
  listed.listing.series_ticker = "KXHIGHNY";
  listed.listing.yes_sub_title = "58° to 59°";
  listed.listing.open_time = "2026-12-16T15:00:00Z";
  listed.listing.close_time = "2026-12-18T04:59:00Z";
  // The reply's times come from the listing's text, not from this field. The missing latest
  // expiration is expected to equal the listing's close time on the 18th, while t0 is the 11th.
  listed.closes = t0;
  listed.yes_bids = {{Dollars::from_cents(40), Contracts::whole(7)}};
  // A NO bid of 55 cents for nine is a YES ask of 45 cents for nine, the values expected below.
  listed.no_bids = {{Dollars::from_cents(55), Contracts::whole(9)}};
  service->exchange->list(listed);

  json::Value own = *get("/markets/{ticker}", {followed.ticker}).find("market");
  json::Value world = *get("/markets/{ticker}", {listed.listing.ticker}).find("market");
  struct Case {
    std::string_view key, followed, listed;
  };
  // Each key is checked on both markets. Where the second is silent, its NO title repeats the YES
  // title, its created and updated times take the open time, and its settlement timer takes the
  // exchange's 45 seconds.
  const Case cases[] = {
      {"market_type", "binary", "binary"},
      {"no_sub_title", "59° or below", "58° to 59°"},
      {"created_time", "2026-12-10T14:00:00Z", "2026-12-16T15:00:00Z"},
      {"updated_time", "2026-12-11T09:30:00Z", "2026-12-16T15:00:00Z"},
      {"latest_expiration_time", "2026-12-25T15:00:00Z", "2026-12-18T04:59:00Z"},
      {"settlement_timer_seconds", "3600", "45"},
      {"can_close_early", "true", "false"},
      {"rules_secondary", "Revised reports count until the next day.", ""},
      {"price_level_structure", "tapered_deci_cent", "linear_cent"},
      // An empty book bids nothing and offers nothing below a dollar; a book's best levels show.
      {"yes_bid_dollars", "0.0000", "0.4000"},
      {"yes_ask_dollars", "1.0000", "0.4500"},
      {"yes_bid_size_fp", "0.00", "7.00"},
      {"yes_ask_size_fp", "0.00", "9.00"},
      {"result", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(own, c.key), c.followed) << c.key;
    EXPECT_EQ(text(world, c.key), c.listed) << c.key;
  }
  // A field without a value has to be filled in or left out, never sent as null.
  EXPECT_FALSE(has_null(own)) << json::to_text(own);
  EXPECT_FALSE(has_null(world)) << json::to_text(world);

  // The event both belong to is made from them.
  json::Value event = get("/events/{event_ticker}", {"KXHIGHNY-26DEC17"});
  EXPECT_EQ(text(*event.find("event"), "series_ticker"), "KXHIGHNY");
  // One market is followed and one is listed, so the event gathers both kinds under one ticker.
  EXPECT_EQ(event.find("markets")->items.size(), 2u);
}

TEST(PaperRefusals, TheFramesRefusalsAreTheExchangesErrorBody) {
  struct Case {
    net::Reply plain;
    std::string code;
    std::string message;
  };
  // The reply to a wrong method carries an Allow header, which must survive when the body is
  // replaced.
  net::Reply wrong_method = net::text_reply(405, "");
  wrong_method.headers.emplace_back("Allow", "GET,HEAD");
  // The status picks the code. A plain reply with text keeps it as the message, while an empty one
  // gets a fixed sentence for its status.
  const Case cases[] = {
      {net::text_reply(404, ""), "not_found", "no such path"},
      {wrong_method, "method_not_allowed", "the path does not take this method"},
      {net::text_reply(413, "Failed to buffer the request body: length limit exceeded"), "payload_too_large",
       "Failed to buffer the request body: length limit exceeded"},
      {net::text_reply(415, "Expected request with `Content-Type: application/json`"), "unsupported_media_type",
       "Expected request with `Content-Type: application/json`"},
      {net::text_reply(400, "Bad request: more than one Host header"), "bad_request",
       "Bad request: more than one Host header"},
      {net::text_reply(500, "Internal error"), "internal_server_error", "Internal error"},
  };
  for (const auto& c : cases) {
    net::Reply r = refusal(c.plain);
    EXPECT_EQ(r.status, c.plain.status);
    EXPECT_EQ(r.content_type, "application/json") << r.status;
    // Only the body and its type change; the status and headers pass through.
    EXPECT_EQ(r.headers, c.plain.headers) << r.status;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    auto body = json::read<exchange::ErrorReply>(*doc);
    ASSERT_TRUE(body) << r.body;
    EXPECT_EQ(body->error.code, c.code) << r.body;
    EXPECT_EQ(body->error.message, c.message) << r.body;
  }
  // Too many requests keeps the exchange's own body.
  EXPECT_EQ(refusal(net::text_reply(429, "")).body, R"({"error":"too many requests"})");
}

}  // namespace
}  // namespace moonwake::paper
