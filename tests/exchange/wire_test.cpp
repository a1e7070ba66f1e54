// The exchange's documents read exactly, and written back in the form they were read from.
#include "exchange/wire.hpp"

#include <gtest/gtest.h>

namespace moonwake::exchange {
namespace {

// A record that does not read is reported without stopping the test: the caller gets a default T{}
// and its own checks run on against that.
template <class T>
T read_text(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc) << doc.error();
  auto record = json::read<T>(*doc);
  EXPECT_TRUE(record) << (record ? "" : record.error().text());
  return record ? *record : T{};
}

TEST(Wire, AMarketsPageReadsPricesAndCountsExactly) {
  auto page = read_text<MarketsPage>(R"({
    "markets": [{"ticker": "KXHIGHNY-26DEC17-B45.5", "event_ticker": "KXHIGHNY-26DEC17", "status": "active",
                 "open_time": "2026-12-16T15:00:00Z", "close_time": "2026-12-18T04:59:00Z",
                 "yes_bid_dollars": "0.4200", "yes_ask_dollars": "0.440001", "volume_fp": "1234.56",
                 "strike_type": "between", "floor_strike": 45, "cap_strike": 46.99, "new_field": {"x": 1}}],
    "cursor": "page-2"})");
  ASSERT_EQ(page.markets.size(), 1u);
  const auto& m = page.markets[0];
  // Dollars counts millionths of a dollar, so "0.4200" is 420'000 and "0.440001" uses the last
  // decimal it can hold. Contracts counts hundredths, so "1234.56" is 123'456.
  EXPECT_EQ(m.yes_bid_dollars, Dollars{420'000});
  EXPECT_EQ(m.yes_ask_dollars, Dollars{440'001});
  EXPECT_EQ(m.volume_fp, Contracts{123'456});
  // A price the page leaves out reads as nullopt, not as zero. The unknown new_field in the same
  // market is passed over without an error.
  EXPECT_EQ(m.no_bid_dollars, std::nullopt);
  EXPECT_EQ(page.cursor, "page-2");
}

TEST(Wire, MoneyAsANumberOrFinerThanAMillionthIsRefusedWithItsPath) {
  struct Case {
    std::string_view text;
    std::string_view path;
  };
  // The path leads to the innermost value at fault. In the first case the price is good and the
  // count is a JSON number, hence [0][1]; in the second the price has seven decimals, hence
  // [0][0]. In the third the pair has no count at all, so the path stops at the pair.
  const Case cases[] = {
      {R"({"orderbook_fp": {"yes_dollars": [["0.42", 10]]}})", "orderbook_fp.yes_dollars[0][1]"},
      {R"({"orderbook_fp": {"yes_dollars": [["0.4200001", "10.00"]]}})", "orderbook_fp.yes_dollars[0][0]"},
      {R"({"orderbook_fp": {"no_dollars": [["0.42"]]}})", "orderbook_fp.no_dollars[0]"},
  };
  for (const auto& c : cases) {
    auto record = json::read<OrderBookReply>(*json::parse(c.text));
    ASSERT_FALSE(record) << c.text;
    EXPECT_EQ(record.error().path, c.path);
  }
}

TEST(Wire, ACreateBodySendsOnlyTheFieldsThatAreSetAndPricesInTheDecimalsTheyNeed) {
  // Bodies are compared as text, so the order of the fields matters as well: the price goes
  // between these two pieces, and the optional fields follow them.
  const std::string head = R"({"ticker":"KXNBAGAME-26DEC17LALBOS-BOS","side":"ask","count":"5.00",)";
  const std::string terms = R"("time_in_force":"immediate_or_cancel","self_trade_prevention_type":"taker_at_cross")";
  struct Case {
    Dollars price;
    std::optional<std::string> client_order_id;
    std::optional<bool> reduce_only;
    std::string body;
  };
  // A price is written with at least four decimals: 5'000 millionths is "0.0050" and 999'100 is
  // "0.9991". Whether reduce_only is sent depends on its being set and not on its value, so false
  // is written and nullopt leaves the field out.
  const Case cases[] = {
      {Dollars{560'000}, "sig-1", std::nullopt,
       head + R"("price":"0.5600",)" + terms + R"(,"client_order_id":"sig-1"})"},
      {Dollars{560'000}, "close-1", true,
       head + R"("price":"0.5600",)" + terms + R"(,"client_order_id":"close-1","reduce_only":true})"},
      {Dollars{560'000}, std::nullopt, false, head + R"("price":"0.5600",)" + terms + R"(,"reduce_only":false})"},
      {Dollars{5'000}, std::nullopt, std::nullopt, head + R"("price":"0.0050",)" + terms + "}"},
      {Dollars{999'100}, "sig-2", std::nullopt,
       head + R"("price":"0.9991",)" + terms + R"(,"client_order_id":"sig-2"})"},
  };
  for (const auto& c : cases) {
    CreateOrder order{"KXNBAGAME-26DEC17LALBOS-BOS", BookSide::Ask, Contracts::whole(5), c.price,
                      TimeInForce::ImmediateOrCancel, SelfTradePrevention::TakerAtCross, c.client_order_id,
                      c.reduce_only};
    std::string body = json::to_text(order);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(body.find("null"), std::string::npos) << body;
    // What is sent reads back as it was meant.
    auto back = read_text<CreateOrder>(body);
    // Both sides are optionals, so a field left out of the body must come back as nullopt; reading
    // it as false would fail here.
    EXPECT_EQ(back.reduce_only, c.reduce_only) << body;
    EXPECT_EQ(back.price, c.price) << body;
  }
  // The engine's own records keep writing null for what is absent.
  EXPECT_EQ(json::to_text(ExchangeStatus{true, false, std::nullopt}),
            R"({"exchange_active":true,"trading_active":false,"exchange_estimated_resume_time":null})");
}

TEST(Wire, AMarketSaysItsShardAndGridAndTheBalanceItsShards) {
  auto market = read_text<MarketReply>(R"({"market": {
    "ticker": "KXMLBGAME-26JUL04NYYBOS-NYY", "event_ticker": "KXMLBGAME-26JUL04NYYBOS", "status": "active",
    "open_time": "2026-07-03T15:00:00Z", "close_time": "2026-07-05T03:00:00Z", "exchange_index": 3,
    "price_level_structure": "tapered_deci_cent",
    "price_ranges": [{"start": "0.0000", "end": "0.1000", "step": "0.0010"},
                     {"start": "0.1000", "end": "0.9000", "step": "0.0100"},
                     {"start": "0.9000", "end": "1.0000", "step": "0.0010"}]}})").market;
  EXPECT_EQ(market.exchange_index, 3);
  ASSERT_TRUE(market.price_ranges);
  ASSERT_EQ(market.price_ranges->size(), 3u);
  // The steps and bounds are in millionths too: "0.0010" is 1'000 and "0.1000" is 100'000. Each
  // range starts where the one before it ends, and the last ends at one dollar.
  EXPECT_EQ((*market.price_ranges)[0].step, Dollars{1'000});
  EXPECT_EQ((*market.price_ranges)[1].start, Dollars{100'000});
  EXPECT_EQ((*market.price_ranges)[2].end, one_dollar);

  auto balance = read_text<Balance>(R"({"balance": 12345, "balance_dollars": "123.45", "portfolio_value": 20000,
    "updated_ts": 1797000000, "balance_breakdown": [{"exchange_index": 0, "balance": "100.0000"},
                                                    {"exchange_index": 3, "balance": "23.4500"}]})");
  // This field is a plain integer of cents, 12345 for "123.45", while the shard balances below are
  // decimal strings read into Dollars: "23.4500" becomes 23'450'000.
  EXPECT_EQ(balance.balance, 12'345);
  ASSERT_TRUE(balance.balance_breakdown);
  ASSERT_EQ(balance.balance_breakdown->size(), 2u);
  EXPECT_EQ((*balance.balance_breakdown)[1].exchange_index, 3);
  EXPECT_EQ((*balance.balance_breakdown)[1].balance, Dollars{23'450'000});
  // An exchange that keeps one balance says nothing of shards.
  EXPECT_FALSE(read_text<Balance>(R"({"balance": 100})").balance_breakdown);
}

TEST(Wire, BooksAreWrittenAsTheExchangeWritesThem) {
  // Contracts{150} is one and a half contracts and is written "1.50", while whole(3) is written
  // "3.00". The second price needs all six decimals, the first only four.
  OrderBook book{std::vector<PriceLevel>{{Dollars{10'000}, Contracts{150}}, {Dollars{420'125}, Contracts::whole(3)}},
                 std::nullopt};
  // A side that is absent is written as null here, whereas an order to create leaves its unset
  // fields out.
  EXPECT_EQ(json::to_text(book), R"({"yes_dollars":[["0.0100","1.50"],["0.420125","3.00"]],"no_dollars":null})");
  EXPECT_EQ(read_text<OrderBook>(json::to_text(book)).yes_dollars->back().price, Dollars{420'125});
}

}  // namespace
}  // namespace moonwake::exchange
