// The exchange's documents read exactly, and written back in the form they were read from.
#include "exchange/wire.hpp"

#include <gtest/gtest.h>

namespace moonwake::exchange {
namespace {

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
  EXPECT_EQ(m.yes_bid_dollars, Dollars{420'000});
  EXPECT_EQ(m.yes_ask_dollars, Dollars{440'001});
  EXPECT_EQ(m.volume_fp, Contracts{123'456});
  EXPECT_EQ(m.no_bid_dollars, std::nullopt);
  EXPECT_EQ(page.cursor, "page-2");
}

TEST(Wire, MoneyAsANumberOrFinerThanAMillionthIsRefusedWithItsPath) {
  struct Case {
    std::string_view text;
    std::string_view path;
  };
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

TEST(Wire, OrdersAndBooksAreWrittenAsTheExchangeWritesThem) {
  CreateOrder order{"KXNBAGAME-26DEC17LALBOS-BOS", BookSide::Ask, Contracts::whole(5), Dollars{560'000},
                    TimeInForce::ImmediateOrCancel, SelfTradePrevention::TakerAtCross, "sig-1", std::nullopt};
  EXPECT_EQ(json::to_text(order),
            R"({"ticker":"KXNBAGAME-26DEC17LALBOS-BOS","side":"ask","count":"5.00","price":"0.5600",)"
            R"("time_in_force":"immediate_or_cancel","self_trade_prevention_type":"taker_at_cross",)"
            R"("client_order_id":"sig-1","reduce_only":null})");
  OrderBook book{std::vector<PriceLevel>{{Dollars{10'000}, Contracts{150}}, {Dollars{420'125}, Contracts::whole(3)}},
                 std::nullopt};
  EXPECT_EQ(json::to_text(book), R"({"yes_dollars":[["0.0100","1.50"],["0.420125","3.00"]],"no_dollars":null})");
  EXPECT_EQ(read_text<OrderBook>(json::to_text(book)).yes_dollars->back().price, Dollars{420'125});
}

}  // namespace
}  // namespace moonwake::exchange
