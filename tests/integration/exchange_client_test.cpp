// The exchange client against the paper exchange over loopback: paging, signing, fixed-point
// money, back-off on 429 and 5xx, and an order that is never placed twice.
#include <gtest/gtest.h>

#include "integration/paper_stand_in.hpp"

namespace moonwake {
namespace {

using namespace std::chrono_literals;
using exchange::BookSide;
using exchange::TimeInForce;

class ClientAgainstPaper : public ::testing::Test, protected test::PaperStandIn {
 protected:
  exchange::ClientOptions options(std::chrono::milliseconds timeout = 2s) { return client_options(timeout); }

  exchange::CreateOrder buy(const std::string& ticker, std::string id) {
    auto m = service->exchange->market(ticker);
    return {ticker, BookSide::Bid, Contracts::whole(2), *m->yes_ask_dollars, TimeInForce::ImmediateOrCancel,
            exchange::SelfTradePrevention::TakerAtCross, std::move(id), std::nullopt};
  }
};

TEST_F(ClientAgainstPaper, EveryMarketArrivesOverThreePagesOfTheCursor) {
  exchange::ExchangeClient client(options());
  exchange::MarketQuery query;
  query.status = "open";
  query.limit = 20;
  auto markets = client.markets(query);
  ASSERT_TRUE(markets) << markets.error().text();
  EXPECT_EQ(markets->size(), 50u);  // 6 × 6 weather, 2 political, 3 leagues × 2 games × 2
  auto first = client.markets_page(query, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->markets.size(), 20u);
  auto third = client.markets_page(query, (*markets)[39].ticker);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->markets.size(), 10u);
  EXPECT_TRUE(!third->cursor || third->cursor->empty());
}

TEST_F(ClientAgainstPaper, SignedCallsNeedTheRightKeyAndId) {
  exchange::ExchangeClient client(options());
  auto balance = client.balance();
  ASSERT_TRUE(balance) << balance.error().text();
  EXPECT_EQ(balance->balance, 100'000);  // cents

  // A new key id is used from the next request on, without a new client.
  key_id = "not-the-accounts-id";
  auto refused = client.balance();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401u);

  auto other = exchange::SigningKey::create(dir / "other.pem");
  ASSERT_TRUE(other);
  key_id = "3f6c2a51-8d0e-4c2b-9a7f-5e1d2c3b4a69";
  auto wrong_key = options();
  wrong_key.key = std::make_shared<const exchange::SigningKey>(std::move(*other));
  auto forged = exchange::ExchangeClient(wrong_key).balance();
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().code, "authentication_error");

  auto no_id = options();
  no_id.key_id = [] { return std::optional<std::string>(); };
  EXPECT_EQ(exchange::ExchangeClient(no_id).balance().error().code, "no_key");
}

TEST_F(ClientAgainstPaper, TooManyRequestsAndServerErrorsAreRetriedAfterGrowingWaits) {
  exchange::ExchangeClient client(options());
  struct Case {
    std::atomic<int> paper::Faults::*fault;
    int count;
    bool recovers;
  };
  const Case cases[] = {{&paper::Faults::too_many_requests, 2, true},
                        {&paper::Faults::server_errors, 3, true},
                        {&paper::Faults::server_errors, 6, false}};
  for (const auto& c : cases) {
    waits.clear();
    ((*service->faults).*c.fault) = c.count;
    auto status = client.exchange_status();
    EXPECT_EQ(status.has_value(), c.recovers) << c.count;
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(c.recovers ? c.count : 5));
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i], waits[i - 1]);
    ((*service->faults).*c.fault) = 0;
  }
}

TEST_F(ClientAgainstPaper, AnOrderFillsAtExactPricesAndIsNeverPlacedTwice) {
  exchange::ExchangeClient client(options());
  auto ticker = first_open_ticker();
  auto order = buy(ticker, exchange::signal_order_id("signal-1"));
  auto placed = client.place_order(order);
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(placed->status, "executed");
  EXPECT_EQ(placed->fill_count_fp, Contracts::whole(2));
  EXPECT_EQ(placed->taker_fill_cost_dollars, exchange::cost_of(Contracts::whole(2), order.price));

  // The same decision again: the exchange answers 409 and the client answers the first order.
  auto again = client.place_order(order);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->order_id, placed->order_id);
  EXPECT_EQ(service->exchange->orders(ticker).size(), 1u);
}

TEST_F(ClientAgainstPaper, AReplyLostAfterTheOrderWasTakenIsLookedUpNotPlacedAgain) {
  exchange::ExchangeClient client(options(300ms));
  service->faults->lose_created_replies = 1;
  service->faults->lost_reply_delay_ms = 1000;
  auto ticker = first_open_ticker();
  auto placed = client.place_order(buy(ticker, exchange::signal_order_id("signal-2")));
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(placed->client_order_id, exchange::signal_order_id("signal-2"));
  EXPECT_EQ(service->exchange->orders(ticker).size(), 1u);
  EXPECT_FALSE(waits.empty());  // it timed out and came back
}

TEST_F(ClientAgainstPaper, AConnectionDroppedMidReplyIsOpenedAgainAndTheOrderLookedUp) {
  exchange::ExchangeClient client(options());
  auto ticker = first_open_ticker();
  // A read: the reply is cut short, a new connection asks again.
  service->faults->reset_connections = 1;
  auto market = client.market(ticker);
  ASSERT_TRUE(market) << market.error().text();
  EXPECT_EQ(market->ticker, ticker);
  EXPECT_FALSE(waits.empty());  // the first answer was cut short and the call made again
  // A create the exchange took before the connection dropped: found, not placed again.
  service->faults->reset_connections = 1;
  auto placed = client.place_order(buy(ticker, exchange::signal_order_id("signal-reset")));
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(placed->client_order_id, exchange::signal_order_id("signal-reset"));
  EXPECT_EQ(service->exchange->orders(ticker).size(), 1u);
}

TEST_F(ClientAgainstPaper, AnOrderWithoutItsClientIdIsNotSent) {
  exchange::ExchangeClient client(options());
  auto ticker = first_open_ticker();
  auto order = buy(ticker, "");
  EXPECT_EQ(client.place_order(order).error().code, "no_client_order_id");
  EXPECT_TRUE(service->exchange->orders(ticker).empty());
}

}  // namespace
}  // namespace moonwake
