// The paper exchange's matching, money and settlement, on books laid out by hand.
#include "paper/exchange.hpp"

#include <gtest/gtest.h>

#include "exchange/collateral.hpp"

namespace moonwake::paper {
namespace {

using exchange::BookSide;
using exchange::CreateOrder;
using exchange::TimeInForce;

// Dereferences the parse result unchecked, so pass only well-formed amounts.
Dollars usd(std::string_view text) { return *exchange::parse_dollars(text); }
Contracts n(std::int64_t whole) { return Contracts::whole(whole); }

// A fixed instant, 2026-12-11 14:40 UTC, so that closing times and fills don't depend on when the
// tests run.
const Clock::time_point t0 = Clock::from_time_t(1'797'000'000);

// YES bids 0.40 ×10 and 0.45 ×5 (best last); NO bids 0.50 ×20 and 0.52 ×10, so YES asks 0.48 ×10
// then 0.50 ×20.
PaperMarket fixture(std::string ticker = "KXHIGHNY-26DEC17-B45.5", double probability = 0.5) {
  PaperMarket m;
  m.listing.ticker = ticker;
  m.listing.event_ticker = "KXHIGHNY-26DEC17";
  m.listing.series_ticker = "KXHIGHNY";
  m.category = "weather";
  m.probability = probability;
  // Lies between the best YES bid of 0.45 and the best YES ask of 0.48, so the book and the
  // starting price agree.
  m.fair = 0.47;
  m.closes = t0 + std::chrono::hours(1);
  m.yes_bids = {{usd("0.40"), n(10)}, {usd("0.45"), n(5)}};
  // A NO bid at p offers YES at 1 - p, because a YES and a NO together are worth one dollar: 0.52
  // here is the 0.48 ask.
  m.no_bids = {{usd("0.50"), n(20)}, {usd("0.52"), n(10)}};
  return m;
}

// The ticker is the default fixture's, so tests on another market overwrite it afterwards. The id
// is the client's own and must be new for each order on one exchange, since a repeat is refused.
CreateOrder order(BookSide side, std::int64_t count, std::string_view price, TimeInForce tif, std::string id) {
  return {"KXHIGHNY-26DEC17-B45.5", side, n(count), usd(price), tif, exchange::SelfTradePrevention::TakerAtCross,
          std::move(id), std::nullopt};
}

class Paper : public ::testing::Test {
 protected:
  // The account opens with 100 dollars, the seed is 7 and a determined market waits 30 seconds to
  // settle. The framework builds a new fixture for each test, so orders, ids and balances don't
  // carry over.
  PaperExchange ex{PaperExchange::Options{usd("100"), {}, 7, std::chrono::seconds(30)}};
  void SetUp() override { ex.list(fixture()); }
};

TEST(PaperFees, TheQuadraticTakerFeeRoundsUpToTheCent) {
  struct Case {
    std::int64_t count;
    std::string_view price, fee;
  };
  // The cases fit 0.07 × count × price × (1 - price), rounded up once for the whole order. A
  // single contract at 0.50 comes to 0.0175 and costs 0.02, but a hundred cost 1.75, not a hundred
  // times 0.02.
  const Case cases[] = {{1, "0.50", "0.02"}, {100, "0.50", "1.75"}, {10, "0.10", "0.07"},
                        {10, "0.99", "0.01"}, {3, "0.48", "0.06"}};
  for (const auto& c : cases) {
    EXPECT_EQ(taker_fee({}, n(c.count), usd(c.price)), usd(c.fee)) << c.count << " @ " << c.price;
  }
}

TEST_F(Paper, AnImmediateOrderTakesTheBookUpToItsLimitAndCancelsTheRest) {
  // Fifteen are wanted, but the next level after the ten at 0.48 asks 0.50, which is above the
  // limit.
  auto o = ex.create(order(BookSide::Bid, 15, "0.49", TimeInForce::ImmediateOrCancel, "a"), t0);
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->status, "canceled");
  EXPECT_EQ(o->fill_count_fp, n(10));  // only the 0.48 level lies within 0.49
  // The five that never filled were canceled with the order, so they no longer count as remaining.
  EXPECT_EQ(o->remaining_count_fp, n(0));
  EXPECT_EQ(o->taker_fill_cost_dollars, usd("4.80"));
  Dollars fee = taker_fee({}, n(10), usd("0.48"));
  EXPECT_EQ(o->taker_fees_dollars, fee);
  // The balance is reported in whole cents. Here it is 100 - 4.80 - 0.18 = 95.02.
  EXPECT_EQ(Dollars::from_cents(ex.balance().balance), usd("100") - usd("4.80") - fee);
  auto positions = ex.positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].position_fp, n(10));
  // Exposure is what the contracts cost, without the fee.
  EXPECT_EQ(positions[0].market_exposure_dollars, usd("4.80"));
  // The level it took is gone: the best YES ask is now 0.50.
  EXPECT_EQ(ex.market("KXHIGHNY-26DEC17-B45.5")->yes_ask_dollars, usd("0.50"));
}

TEST_F(Paper, FillOrKillFillsWhollyOrNotAtAll) {
  // Ten at 0.48 and twenty at 0.50 make thirty within the limit, so 31 is one too many. A kill is
  // still a successful reply with status canceled, not an error, and it must leave the book whole
  // for the next order.
  auto killed = ex.create(order(BookSide::Bid, 31, "0.50", TimeInForce::FillOrKill, "k1"), t0);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, "canceled");
  EXPECT_EQ(killed->fill_count_fp, n(0));
  EXPECT_EQ(ex.fills().size(), 0u);
  auto filled = ex.create(order(BookSide::Bid, 30, "0.50", TimeInForce::FillOrKill, "k2"), t0);
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->status, "executed");
  // Each level is paid at its own price, not at the limit: 14.80 in all, where thirty at 0.50
  // would be 15.00.
  EXPECT_EQ(filled->taker_fill_cost_dollars, usd("4.80") + usd("10.00"));
}

TEST_F(Paper, SellingYesBuysNoAndNetsAgainstAHeldPosition) {
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 10, "0.48", TimeInForce::ImmediateOrCancel, "buy"), t0));
  Dollars before = Dollars::from_cents(ex.balance().balance);
  // An ask at 0.45 meets the YES bid at 0.45: buying 4 NO at 0.55, each pair with a held YES
  // paying a dollar at once.
  auto sold = ex.create(order(BookSide::Ask, 4, "0.45", TimeInForce::ImmediateOrCancel, "sell"), t0);
  ASSERT_TRUE(sold);
  EXPECT_EQ(sold->fill_count_fp, n(4));
  Dollars fee = *sold->taker_fees_dollars;
  // The four NO cost 4 × 0.55 = 2.20, and the four completed pairs bring 4.00 back in the same
  // step, without waiting for settlement.
  EXPECT_EQ(Dollars::from_cents(ex.balance().balance), before - usd("2.20") + usd("4.00") - fee);
  auto p = ex.positions().at(0);
  EXPECT_EQ(p.position_fp, n(6));
  EXPECT_EQ(p.market_exposure_dollars, usd("2.88"));  // six of the ten YES at 0.48
  // Four pairs bought for 4 × (0.48 + 0.55) and worth four dollars.
  EXPECT_EQ(p.realized_pnl_dollars, usd("4.00") - usd("1.92") - usd("2.20"));
}

TEST(PaperBalance, SellingAHoldingNeedsNoBalanceButBuyingPastItDoes) {
  PaperExchange ex{PaperExchange::Options{usd("5.00"), {}, 7, std::chrono::seconds(30)}};
  ex.list(fixture());
  // Ten YES at 0.48 and a 0.18 fee leave two cents.
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 10, "0.48", TimeInForce::ImmediateOrCancel, "buy"), t0));
  ASSERT_EQ(ex.balance().balance, 2);
  // Thirty NO at up to 0.60 would need twelve dollars for the twenty not paired with a held YES,
  // more than the ten paired ones bring.
  auto past = ex.create(order(BookSide::Ask, 30, "0.40", TimeInForce::ImmediateOrCancel, "past"), t0);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, "insufficient_balance");
  // Two cents are enough here, because the 2.20 this costs is covered by the 4.00 its pairs pay.
  // The refused order before it has left the holding and the bids as they were.
  auto sold = ex.create(order(BookSide::Ask, 4, "0.45", TimeInForce::ImmediateOrCancel, "sell"), t0);
  ASSERT_TRUE(sold) << sold.error().message;
  EXPECT_EQ(sold->fill_count_fp, n(4));
  EXPECT_EQ(ex.positions().at(0).position_fp, n(6));
}

TEST_F(Paper, FillsAreReadFromATime) {
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 2, "0.48", TimeInForce::ImmediateOrCancel, "early"), t0));
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 3, "0.48", TimeInForce::ImmediateOrCancel, "late"),
                        t0 + std::chrono::seconds(10)));
  // The start time is given in whole seconds since the epoch and is inclusive: asking from the
  // first fill's own second returns both, one second later only the fill at ten seconds, and from
  // eleven seconds none.
  std::int64_t at = std::chrono::duration_cast<std::chrono::seconds>(t0.time_since_epoch()).count();
  EXPECT_EQ(ex.fills().size(), 2u);
  EXPECT_EQ(ex.fills(at).size(), 2u);
  auto later = ex.fills(at + 1);
  ASSERT_EQ(later.size(), 1u);
  // The two orders differ in size, so the count shows which fill was kept.
  EXPECT_EQ(later[0].count_fp, n(3));
  EXPECT_TRUE(ex.fills(at + 11).empty());
}

TEST_F(Paper, RefusalsCarryTheExchangesStatusAndCode) {
  // Takes the client id that the first case repeats. This order fills at once, so the duplicate
  // check has to cover finished orders as well as resting ones.
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 1, "0.48", TimeInForce::ImmediateOrCancel, "same"), t0));
  struct Case {
    CreateOrder order;
    unsigned status;
    std::string_view code;
  };
  CreateOrder unknown = order(BookSide::Bid, 1, "0.48", TimeInForce::ImmediateOrCancel, "u");
  unknown.ticker = "KXNOPE";
  // Each order breaks one rule and is otherwise acceptable, so the code names that rule. The last
  // would cost 480 dollars at its limit, against an account of 100.
  const Case cases[] = {
      {order(BookSide::Bid, 1, "0.48", TimeInForce::ImmediateOrCancel, "same"), 409, "order_already_exists"},
      {unknown, 404, "market_not_found"},
      {order(BookSide::Bid, 1, "0.485", TimeInForce::ImmediateOrCancel, "grid"), 400, "invalid_price"},
      {order(BookSide::Bid, 0, "0.48", TimeInForce::ImmediateOrCancel, "zero"), 400, "invalid_parameters"},
      {order(BookSide::Bid, 1000, "0.48", TimeInForce::ImmediateOrCancel, "rich"), 400, "insufficient_balance"},
  };
  for (const auto& c : cases) {
    auto got = ex.create(c.order, t0);
    // Stops the test on an accepted order, since there would be no error to read below.
    ASSERT_FALSE(got) << c.code;
    EXPECT_EQ(got.error().status, c.status);
    EXPECT_EQ(got.error().code, c.code);
  }
}

TEST_F(Paper, ARestingOrderFillsAsMakerOnceThePriceCrossesIt) {
  // YES is unlikely here: the price walks down from 0.47 through the bid at 0.30.
  ex.list(fixture("KXLOW", 0.05));
  CreateOrder bid = order(BookSide::Bid, 5, "0.30", TimeInForce::GoodTillCanceled, "gtc");
  bid.ticker = "KXLOW";
  auto resting = ex.create(bid, t0);
  // The best YES ask is 0.48, so a bid at 0.30 finds nothing to take and rests with its whole
  // count.
  ASSERT_TRUE(resting);
  EXPECT_EQ(resting->status, "resting");
  EXPECT_EQ(resting->remaining_count_fp, n(5));
  ex.advance(t0);
  // Steps five seconds at a time and stops at the fill. The bound of 100 steps is 500 seconds,
  // well before the market's close at one hour, so an order that never fills fails the checks
  // below and doesn't loop forever.
  for (int i = 1; i <= 100 && ex.order(resting->order_id)->status == "resting"; ++i) {
    ex.advance(t0 + std::chrono::seconds(5 * i));
  }
  auto filled = ex.order(resting->order_id);
  EXPECT_EQ(filled->status, "executed");
  EXPECT_EQ(filled->fill_count_fp, n(5));
  EXPECT_EQ(filled->maker_fill_cost_dollars, usd("1.50"));  // at its own price, without a fee
  // Absent, not zero, for an order that never took from the book.
  EXPECT_EQ(filled->taker_fees_dollars, std::nullopt);
}

TEST_F(Paper, ACancelledOrderStopsResting) {
  auto resting = ex.create(order(BookSide::Bid, 5, "0.30", TimeInForce::GoodTillCanceled, "gtc"), t0);
  ASSERT_TRUE(resting);
  ASSERT_TRUE(ex.cancel(resting->order_id, t0));
  EXPECT_EQ(ex.order(resting->order_id)->status, "canceled");
  // A second cancel finds the order but refuses it, while an id that was never given out is a 404.
  // The canceled order can still be looked up, as the line before shows.
  EXPECT_EQ(ex.cancel(resting->order_id, t0).error().code, "order_not_resting");
  EXPECT_EQ(ex.cancel("po-none", t0).error().status, 404u);
}

TEST_F(Paper, AtCloseTheMarketIsDeterminedAndThenSettledAtADollarAContract) {
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 10, "0.48", TimeInForce::ImmediateOrCancel, "held"), t0));
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 5, "0.20", TimeInForce::GoodTillCanceled, "rest"), t0));
  // Read after the second order rests. The final check adds only the payout to this amount, so the
  // reported balance must not have a resting order's cost taken out of it.
  Dollars before = Dollars::from_cents(ex.balance().balance);
  // Exactly the closing time, so the close is inclusive. One step is enough to close the market,
  // cancel what rests and determine the result.
  ex.advance(t0 + std::chrono::hours(1));
  auto m = ex.market("KXHIGHNY-26DEC17-B45.5");
  EXPECT_EQ(m->status, "determined");
  EXPECT_EQ(ex.orders(std::nullopt).back().status, "canceled");  // resting orders end at close
  EXPECT_TRUE(ex.settlements().empty());
  // The 30 seconds are the settlement wait from the options. Until they pass the result is known
  // but nothing has been paid.
  ex.advance(t0 + std::chrono::hours(1) + std::chrono::seconds(30));
  EXPECT_EQ(ex.market("KXHIGHNY-26DEC17-B45.5")->status, "finalized");
  auto settled = ex.settlements();
  ASSERT_EQ(settled.size(), 1u);
  // At a probability of 0.5 either result is possible, so the test takes the one the market was
  // determined with and requires the settlement to agree.
  bool yes = m->result == "yes";
  EXPECT_EQ(settled[0].market_result, *m->result);
  EXPECT_EQ(settled[0].yes_count_fp, n(10));
  // Revenue is in cents: ten contracts at a dollar each are 1000.
  EXPECT_EQ(settled[0].revenue, yes ? 1000 : 0);
  EXPECT_EQ(Dollars::from_cents(ex.balance().balance), before + (yes ? usd("10") : usd("0")));
  EXPECT_TRUE(ex.positions().empty());
}

TEST(PaperGrid, AMarketTakesThePricesOfItsOwnGridAndRefusesOthers) {
  PaperExchange ex{PaperExchange::Options{usd("100"), {}, 7, std::chrono::seconds(30)}};
  ex.list(fixture("KXCENT"));
  PaperMarket fine = fixture("KXFINE");
  // Steps of a tenth of a cent near both ends and of a cent between them. The ranges are set
  // before the market is listed, because listing fills in the whole-cent grid where there is none.
  fine.listing.price_ranges = std::vector<exchange::PriceRange>{{usd("0"), usd("0.10"), usd("0.001")},
                                                                {usd("0.10"), usd("0.90"), usd("0.01")},
                                                                {usd("0.90"), usd("1"), usd("0.001")}};
  ex.list(fine);
  // Listed without a grid, a market lists the whole cent; one listed with its own keeps it.
  auto cent = ex.market("KXCENT")->price_ranges;
  ASSERT_TRUE(cent);
  ASSERT_EQ(cent->size(), 1u);
  EXPECT_EQ(json::to_text(cent->front()), R"({"start":"0.0000","end":"1.0000","step":"0.0100"})");
  EXPECT_EQ(ex.market("KXFINE")->price_ranges->size(), 3u);

  struct Case {
    std::string ticker;
    BookSide side;
    std::string_view price;
    bool taken;
  };
  // A price is checked against the step of the range it falls in: 0.005 fits the 0.001 steps below
  // 0.10, but 0.105 is off the cent steps above it. The end points 0 and 1 are refused although
  // the ranges name them. Taken means accepted, not filled: a bid at 0.005 meets no ask and still
  // gets a reply.
  const Case cases[] = {
      {"KXCENT", BookSide::Bid, "0.48", true},  {"KXCENT", BookSide::Bid, "0.485", false},
      {"KXCENT", BookSide::Ask, "0.005", false}, {"KXFINE", BookSide::Bid, "0.005", true},
      {"KXFINE", BookSide::Ask, "0.995", true},  {"KXFINE", BookSide::Bid, "0.105", false},
      {"KXFINE", BookSide::Bid, "1", false},     {"KXFINE", BookSide::Bid, "0", false},
  };
  int id = 0;
  for (const auto& c : cases) {
    // A new id for each case, so that no refusal comes from a duplicate.
    CreateOrder o = order(c.side, 1, c.price, TimeInForce::ImmediateOrCancel, "grid-" + std::to_string(++id));
    o.ticker = c.ticker;
    auto got = ex.create(o, t0);
    EXPECT_EQ(got.has_value(), c.taken) << c.ticker << " " << c.price;
    if (!got) {
      EXPECT_EQ(got.error().status, 400u);
      EXPECT_EQ(got.error().code, "invalid_price");
    }
  }
}

TEST(PaperBalance, EveryShardItsMarketsNameHoldsTheWholeBalance) {
  PaperExchange ex{PaperExchange::Options{usd("100"), {}, 7, std::chrono::seconds(30)}};
  ex.list(fixture());
  PaperMarket baseball = fixture("KXMLBGAME-26JUL04NYYBOS-NYY");
  baseball.listing.exchange_index = 3;
  ex.list(baseball);
  // Trades only on the fixture's market, which names no shard and counts as shard 0. Shard 3 must
  // show the same lower amount, because both entries report one pool of money and must not be
  // added up.
  ASSERT_TRUE(ex.create(order(BookSide::Bid, 10, "0.48", TimeInForce::ImmediateOrCancel, "buy"), t0));
  auto balance = ex.balance();
  Dollars left = Dollars::from_cents(balance.balance);
  EXPECT_LT(left, usd("100"));
  ASSERT_TRUE(balance.balance_breakdown);
  const auto& shards = *balance.balance_breakdown;
  ASSERT_EQ(shards.size(), 2u);
  EXPECT_EQ(shards[0].exchange_index, 0);
  EXPECT_EQ(shards[0].balance, left);
  EXPECT_EQ(shards[1].exchange_index, 3);
  EXPECT_EQ(shards[1].balance, left);
  EXPECT_EQ(exchange::collateral_for(balance, 3), left);
  EXPECT_EQ(exchange::collateral_for(balance, std::nullopt), left);
  EXPECT_EQ(exchange::collateral_for(balance, 2), Dollars{});  // no market of it, never funded
}

TEST(PaperPaging, ACursorWalksTheMarketsInTickerOrder) {
  PaperExchange ex{{}};
  for (int i = 0; i < 7; ++i) ex.list(fixture("KXT-" + std::to_string(i)));
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  int pages = 0;
  do {
    // Seven markets at three a page come as 3, 3 and 1. The first call has no cursor, and the last
    // page returns none, which ends the loop.
    auto [markets, next] = ex.markets(std::string("open"), std::nullopt, std::nullopt, {}, 3, cursor);
    for (auto& m : markets) seen.push_back(m.ticker);
    cursor = next;
    ++pages;
  } while (cursor);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"KXT-0", "KXT-1", "KXT-2", "KXT-3", "KXT-4", "KXT-5", "KXT-6"}));
}

}  // namespace
}  // namespace moonwake::paper

namespace moonwake::paper {
namespace {

TEST(PaperIdentity, OrderIdsAreNeverReusedByALaterStart) {
  // Two starts of the same seeded exchange, the second without the first's account: the same
  // first order gets another id, so no order can be taken for one an earlier start answered.
  auto first_order = [] {
    PaperExchange ex{PaperExchange::Options{usd("100"), {}, 7, std::chrono::seconds(30)}};
    ex.list(fixture());
    auto o = ex.create(order(BookSide::Bid, 2, "0.50", TimeInForce::ImmediateOrCancel, "same-client-id"), t0);
    // A lambda that returns a value can't use the ASSERT macros, so a refusal is carried out as an
    // empty id and caught below.
    EXPECT_TRUE(o);
    return o ? o->order_id : std::string();
  };
  auto a = first_order();
  auto b = first_order();
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
}

TEST(PaperAccount, AHeldMarketOfTheWorldComesBackAndSettlesAsItWouldHave) {
  struct Case {
    const char* name;
    double probability;
    std::optional<bool> outcome;
  };
  // Certain to settle YES by its chance, and a market of a simulated weather whose result is
  // fixed whatever its price believes.
  for (const Case& c : {Case{"by chance", 1.0, std::nullopt}, Case{"fixed", 0.02, true}}) {
    PaperExchange before{PaperExchange::Options{usd("100"), {}, 7, std::chrono::seconds(30)}};
    PaperMarket m = fixture("KXHIGHNY-26DEC17-B45.5", c.probability);
    m.outcome = c.outcome;
    before.list(std::move(m));
    ASSERT_TRUE(before.create(order(BookSide::Bid, 5, "0.50", TimeInForce::ImmediateOrCancel, "c-1"), t0)) << c.name;
    std::string saved = before.account_text();

    // A new start: a new world that does not list the market, and the account read back.
    PaperExchange after{PaperExchange::Options{usd("100"), {}, 8, std::chrono::seconds(30)}};
    ASSERT_TRUE(after.restore_account(saved));
    EXPECT_TRUE(after.knows_event("KXHIGHNY-26DEC17"));
    ASSERT_TRUE(after.market("KXHIGHNY-26DEC17-B45.5"));
    after.advance(t0 + std::chrono::hours(2));                          // closed and determined
    after.advance(t0 + std::chrono::hours(2) + std::chrono::minutes(1));  // settled
    ASSERT_EQ(after.settlements().size(), 1u) << c.name;
    EXPECT_EQ(after.settlements()[0].market_result, "yes") << c.name;
    EXPECT_EQ(after.settlements()[0].yes_count_fp, n(5));
    EXPECT_TRUE(after.positions().empty());
  }
}

TEST(PaperClock, AFollowedMarketPastItsCloseTimeClosesWhateverTheLastListSaid) {
  PaperExchange ex{PaperExchange::Options{usd("100"), {}, 7, std::chrono::seconds(30)}};
  exchange::Market listing;
  listing.ticker = "KXHIGHCHI-26DEC17-B30.5";
  listing.event_ticker = "KXHIGHCHI-26DEC17";
  listing.status = "active";
  listing.close_time = rfc3339(t0 + std::chrono::minutes(5));
  ex.follow(listing, "weather");
  // The NO bid at 0.55 asks 0.45 for YES, within the limit of the orders below. A refusal then
  // comes from the close, not from an empty book.
  ex.follow_book(listing.ticker, exchange::OrderBook{std::vector<exchange::PriceLevel>{{usd("0.40"), n(10)}},
                                                     std::vector<exchange::PriceLevel>{{usd("0.55"), n(10)}}});
  auto at = [&](std::string_view id) {
    CreateOrder o = order(BookSide::Bid, 1, "0.50", TimeInForce::ImmediateOrCancel, std::string(id));
    o.ticker = listing.ticker;
    return o;
  };
  EXPECT_TRUE(ex.create(at("before"), t0));
  // The feed still says active; the clock says closed.
  ex.follow(listing, "weather");
  // No advance has run since the close, so create itself must compare the time it is given with
  // the listing's close time.
  auto late = ex.create(at("after"), t0 + std::chrono::minutes(6));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "MARKET_INACTIVE");
  ex.advance(t0 + std::chrono::minutes(6));
  // A followed market stops at closed, where one of the exchange's own goes on to determined in
  // the same step.
  EXPECT_EQ(ex.market(listing.ticker)->status, "closed");
  auto [open, cursor] = ex.markets(std::string("open"), std::nullopt, std::nullopt, {}, 100, std::nullopt);
  EXPECT_TRUE(open.empty());
}

}  // namespace
}  // namespace moonwake::paper
