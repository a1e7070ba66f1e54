// The exchange client against the paper exchange over loopback: paging, signing, fixed-point
// money, back-off on 429 and 5xx, an order that is never placed twice, the balance by shard and
// each market's grid; and against a stand-in that keeps what it is sent, the requests as they go
// on the wire.
#include <mutex>

#include <gtest/gtest.h>

#include "exchange/collateral.hpp"
#include "exchange/grid.hpp"
#include "integration/paper_stand_in.hpp"

namespace moonwake {
namespace {

using namespace std::chrono_literals;
using exchange::BookSide;
using exchange::TimeInForce;

// Checks the exchange client from two sides. `ClientAgainstPaper` calls a working paper exchange,
// whose orders it can inspect and whose faults it can switch on through `service`, and reads the
// client's back-off from `waits`. `ClientOnTheWire` keeps the same options but points them at
// `RecordingExchange`, which logs each request before giving a canned answer, so a test can
// compare bodies and queries as sent. `usd` dereferences the parsed amount without a check, so it
// takes valid literals only.
Dollars usd(std::string_view text) { return *exchange::parse_dollars(text); }

class ClientAgainstPaper : public ::testing::Test, protected test::PaperStandIn {
 protected:
  // The timeout is a parameter because the lost-reply test needs one shorter than the delay it
  // injects.
  exchange::ClientOptions options(std::chrono::milliseconds timeout = 2s) { return client_options(timeout); }

  // Bids at the current yes ask so that the order can fill at once. The id is passed on unchanged,
  // even when empty, and the ticker must be one the exchange lists.
  exchange::CreateOrder buy(const std::string& ticker, std::string id) {
    auto m = service->exchange->market(ticker);
    return {ticker, BookSide::Bid, Contracts::whole(2), *m->yes_ask_dollars, TimeInForce::ImmediateOrCancel,
            exchange::SelfTradePrevention::TakerAtCross, std::move(id), std::nullopt};
  }
};

// An exchange of canned answers that keeps every request it is sent, as it came: for what goes on
// the wire, which the paper exchange reads but does not show.
class RecordingExchange {
 public:
  // Owned copies, so an entry stays valid after the request it came from is gone.
  struct Seen {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
  };

  // The handlers capture `this`, so the object must stay where it was built while the server runs;
  // the mutex member already rules out copying and moving.
  RecordingExchange() {
    auto route = [this](net::Method method, std::string path, std::function<net::Reply(const net::Request&)> answer) {
      net::Handler h = [this, method, answer = std::move(answer)](const net::Request& r) {
        {
          // The lock covers the append alone; the answer is worked out after it is released.
          std::lock_guard lock(mutex_);
          seen_.push_back({std::string(net::method_name(method)), std::string(r.path), std::string(r.query),
                           std::string(r.body)});
        }
        return answer(r);
      };
      // The prefix added here has to match the path that `base()` writes out, or the client's
      // calls reach no route.
      return net::Route{method, std::string(paper::api_prefix) + path, net::Token::Public,
                        method == net::Method::Post ? net::Body::Json : net::Body::None, std::move(h)};
    };
    // Both pages carry this same row, so a count of two means that two pages were read.
    const std::string settlement = R"({"ticker":"KXHIGHNY-26DEC17-B45.5","market_result":"yes","yes_count_fp":"2.00",)"
                                   R"("no_count_fp":"0.00","revenue":200,"settled_time":"2026-12-18T06:00:00Z"})";
    net::Router router = {
        route(net::Method::Get, "/portfolio/settlements",
              [settlement](const net::Request& r) {
                // A request without the cursor is told to continue at `page-2`; the one that
                // brings it gets an empty cursor, which ends the paging.
                bool second = std::string_view(r.query).find("cursor=page-2") != std::string_view::npos;
                return net::json_reply(R"({"settlements":[)" + settlement + R"(],"cursor":")" +
                                       (second ? "" : "page-2") + R"("})");
              }),
        route(net::Method::Post, "/portfolio/events/orders",
              [](const net::Request&) { return net::json_reply(R"({"order_id":"o-1"})", 201); }),
        route(net::Method::Get, "/portfolio/orders/{order_id}",
              [](const net::Request&) {
                // The create answer holds only an id, so status, price and fill come from here.
                // The requested id is ignored: any lookup gets `o-1`.
                return net::json_reply(R"({"order":{"order_id":"o-1","ticker":"KXHIGHNY-26DEC17-B45.5",)"
                                       R"("status":"executed","yes_price_dollars":"0.5600","fill_count_fp":"1.00",)"
                                       R"("remaining_count_fp":"0.00"}})");
              }),
    };
    auto started = paper::serve(std::move(router), {});
    // A non-fatal check, since gtest's `ASSERT_` macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(started) << (started ? "" : started.error());
    server_ = std::move(*started);
  }

  exchange::BaseAddress base() const {
    return *exchange::parse_base_address("http://127.0.0.1:" + std::to_string(server_->port()) + "/trade-api/v2");
  }
  // Returns copies in order of arrival, so callers can loop over them without holding the lock.
  std::vector<Seen> seen(std::string_view method) const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_) {
      if (s.method == method) out.push_back(s);
    }
    return out;
  }

 private:
  // Mutable so that the const `seen` can lock it.
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  // Declared last and so destroyed first, while the mutex and the log that its handlers use still
  // exist.
  std::unique_ptr<net::Server> server_;
};

class ClientOnTheWire : public ClientAgainstPaper {
 protected:
  RecordingExchange recording;
  exchange::ClientOptions recorded() {
    auto o = options();
    o.base = recording.base();
    return o;
  }
};

TEST_F(ClientOnTheWire, ACreateSendsNoNullAndReduceOnlyOnlyWhenItIsSet) {
  exchange::ExchangeClient client(recorded());
  exchange::CreateOrder order{"KXHIGHNY-26DEC17-B45.5", BookSide::Bid, Contracts::whole(1), usd("0.56"),
                              TimeInForce::ImmediateOrCancel, exchange::SelfTradePrevention::TakerAtCross,
                              "signal-wire", std::nullopt};
  ASSERT_TRUE(client.place_order(order));
  order.client_order_id = "close-wire";
  order.reduce_only = true;
  ASSERT_TRUE(client.place_order(order));
  auto bodies = recording.seen("POST");
  // Fatal, because the lines below index both bodies.
  ASSERT_EQ(bodies.size(), 2u);
  for (const auto& b : bodies) EXPECT_EQ(b.body.find("null"), std::string::npos) << b.body;
  EXPECT_EQ(bodies[0].body.find("reduce_only"), std::string::npos) << bodies[0].body;
  EXPECT_NE(bodies[1].body.find(R"("reduce_only":true)"), std::string::npos) << bodies[1].body;

  // A price finer than the four decimals a request may carry goes nowhere.
  order.client_order_id = "too-fine";
  // Five decimals, one more than allowed. The POST count stays at two afterwards, which shows the
  // refusal happens before anything is sent.
  order.price = usd("0.00125");
  auto refused = client.place_order(order);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_price");
  EXPECT_EQ(recording.seen("POST").size(), 2u);
}

TEST_F(ClientOnTheWire, SettlementsAreReadPageByPageFromTheTimeAsked) {
  exchange::ExchangeClient client(recorded());
  auto from = client.settlements(1'797'000'000);
  ASSERT_TRUE(from) << from.error().text();
  EXPECT_EQ(from->size(), 2u);
  auto all = client.settlements();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->size(), 2u);
  std::vector<std::string> queries;
  for (const auto& s : recording.seen("GET")) queries.push_back(s.query);
  // The cursor is added to the same query, so the time limit holds on the second page too; with no
  // time given, `min_ts` is left out altogether.
  EXPECT_EQ(queries, (std::vector<std::string>{"limit=1000&min_ts=1797000000",
                                               "limit=1000&min_ts=1797000000&cursor=page-2", "limit=1000",
                                               "limit=1000&cursor=page-2"}));
}

TEST_F(ClientAgainstPaper, TheBalanceIsBrokenDownByShardAndEachMarketNamesItsShardAndGrid) {
  exchange::ExchangeClient client(options());
  exchange::MarketQuery query;
  query.series_ticker = "KXMLBGAME";
  auto baseball = client.markets(query);
  ASSERT_TRUE(baseball) << baseball.error().text();
  ASSERT_FALSE(baseball->empty());
  const auto& game = baseball->front();
  EXPECT_EQ(game.exchange_index, 3);
  ASSERT_TRUE(game.price_ranges);
  // A bid may only move down to the grid: 0.57 would pay more than the 0.567 asked for, so the
  // answer is 0.56.
  EXPECT_EQ(exchange::on_grid(game, usd("0.567"), exchange::not_worse_for(BookSide::Bid)), usd("0.56"));

  auto balance = client.balance();
  ASSERT_TRUE(balance) << balance.error().text();
  ASSERT_TRUE(balance->balance_breakdown);
  EXPECT_EQ(balance->balance_breakdown->size(), 2u);  // shard 0 and baseball's
  EXPECT_EQ(exchange::collateral_for(*balance, game.exchange_index), Dollars::from_cents(100'000));
  // Shard 1 is not in the breakdown and counts as zero, not as a share of another shard's money.
  EXPECT_EQ(exchange::collateral_for(*balance, 1), Dollars{});
}

TEST_F(ClientAgainstPaper, EveryMarketArrivesOverThreePagesOfTheCursor) {
  exchange::ExchangeClient client(options());
  exchange::MarketQuery query;
  query.status = "open";
  // Small enough to force paging: 62 markets arrive as 25, 25 and 12.
  query.limit = 25;
  auto markets = client.markets(query);
  ASSERT_TRUE(markets) << markets.error().text();
  EXPECT_EQ(markets->size(), 62u);  // 8 × 6 weather, 2 political, 3 leagues × 2 games × 2
  auto first = client.markets_page(query, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->markets.size(), 25u);
  // The paper exchange's cursor is the last ticker already read. Index 49 is the 50th market, so
  // this page starts at the 51st and holds the remaining 12.
  auto third = client.markets_page(query, (*markets)[49].ticker);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->markets.size(), 12u);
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
  // The right id is put back first, so the next refusal can only come from the wrong key.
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
    // A pointer to member lets one loop set either fault counter.
    std::atomic<int> paper::Faults::*fault;
    int count;
    bool recovers;
  };
  // The count is how many calls fail in a row. Two or three are outlasted; six use up the first
  // try and all five retries, so the error is returned after five waits.
  const Case cases[] = {{&paper::Faults::too_many_requests, 2, true},
                        {&paper::Faults::server_errors, 3, true},
                        {&paper::Faults::server_errors, 6, false}};
  for (const auto& c : cases) {
    // The log is shared by all cases, so it is emptied before each one to keep the sizes below
    // exact.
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
  // Two contracts at the order's own price, compared as exact money and not as floating point.
  EXPECT_EQ(placed->taker_fill_cost_dollars, exchange::cost_of(Contracts::whole(2), order.price));

  // The same decision again: the exchange answers 409 and the client answers the first order.
  auto again = client.place_order(order);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->order_id, placed->order_id);
  // Asked of the exchange itself, since matching ids in the client's answers would not rule out a
  // second order.
  EXPECT_EQ(service->exchange->orders(ticker).size(), 1u);
}

TEST_F(ClientAgainstPaper, AReplyLostAfterTheOrderWasTakenIsLookedUpNotPlacedAgain) {
  exchange::ExchangeClient client(options(300ms));
  service->faults->lose_created_replies = 1;
  // Longer than the client's 300 ms timeout, so the order exists on the exchange before the client
  // gives up on the reply.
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
  // The id is what makes the retry harmless: the order already taken is found by it, and the
  // exchange still holds just one.
  auto placed = client.place_order(buy(ticker, exchange::signal_order_id("signal-reset")));
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(placed->client_order_id, exchange::signal_order_id("signal-reset"));
  EXPECT_EQ(service->exchange->orders(ticker).size(), 1u);
}

TEST_F(ClientAgainstPaper, AnOrderWithoutItsClientIdIsNotSent) {
  exchange::ExchangeClient client(options());
  auto ticker = first_open_ticker();
  // Without an id a lost reply could not be matched to its order, so the client refuses before
  // sending and the exchange holds no order.
  auto order = buy(ticker, "");
  EXPECT_EQ(client.place_order(order).error().code, "no_client_order_id");
  EXPECT_TRUE(service->exchange->orders(ticker).empty());
}

}  // namespace
}  // namespace moonwake
