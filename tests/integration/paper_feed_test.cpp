// Paper trading on the exchange's own markets: a stand-in exchange serves its public market data,
// and the paper exchange follows it — its open markets listed with their prices, an order matched
// against the stand-in's book of that moment, and a market settled with the stand-in's result; and
// the paper account kept in a file across restarts.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/paper_stand_in.hpp"
#include "paper/feed.hpp"
#include "paper/local.hpp"

namespace moonwake::paper {
namespace {

class PaperFeed : public ::testing::Test, protected test::PaperStandIn {
 protected:
  std::shared_ptr<PaperExchange> local = std::make_shared<PaperExchange>(PaperExchange::Options{});
  std::unique_ptr<PublicFeed> feed;
  std::string ticker;

  void SetUp() override {
    exchange::ClientOptions public_data = client_options();
    public_data.key = nullptr;  // market data needs none
    ticker = first_open_ticker();
    auto series = service->exchange->market(ticker)->series_ticker.value();
    feed = std::make_unique<PublicFeed>(local, public_data,
                                        std::vector<std::pair<std::string, std::string>>{{"weather", series}});
  }
};

TEST_F(PaperFeed, FollowsTheExchangesOpenMarketsItsBooksAndItsResults) {
  auto listed = feed->refresh();
  ASSERT_TRUE(listed) << listed.error();
  auto series = service->exchange->market(ticker)->series_ticker;
  EXPECT_EQ(*listed, service->exchange->markets(std::string("open"), series, std::nullopt, {}, 100, std::nullopt)
                         .first.size());
  auto theirs = *service->exchange->market(ticker);
  auto ours = local->market(ticker);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->yes_ask_dollars, theirs.yes_ask_dollars);
  EXPECT_EQ(ours->title, theirs.title);

  // The stand-in's prices move; an order meets its book as it is when the order comes.
  service->exchange->advance(Clock::now());
  service->exchange->advance(Clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(feed->refresh_book(ticker));
  Dollars ask = *service->exchange->market(ticker)->yes_ask_dollars;
  EXPECT_EQ(local->market(ticker)->yes_ask_dollars, ask);
  auto placed = local->create({ticker, exchange::BookSide::Bid, Contracts::whole(2), ask,
                               exchange::TimeInForce::ImmediateOrCancel, exchange::SelfTradePrevention::TakerAtCross,
                               "feed-1", std::nullopt},
                              Clock::now());
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(placed->fill_count_fp, Contracts::whole(2));
  // Nothing reached the stand-in's own account.
  EXPECT_TRUE(service->exchange->orders(ticker).empty());
  std::int64_t cents_before = local->balance().balance;

  // Past its close the stand-in settles the market; the next refresh settles ours alike.
  auto later = Clock::now() + std::chrono::hours(12);
  service->exchange->advance(later);
  service->exchange->advance(later + std::chrono::minutes(5));
  auto result = service->exchange->market(ticker)->result.value_or("");
  ASSERT_TRUE(result == "yes" || result == "no");
  ASSERT_TRUE(feed->refresh());
  EXPECT_EQ(local->market(ticker)->status, "finalized");
  EXPECT_EQ(local->market(ticker)->result, result);
  EXPECT_EQ(local->balance().balance - cents_before, result == "yes" ? 200 : 0);
  EXPECT_TRUE(local->positions().empty());
}

TEST_F(PaperFeed, ADeterminedResultIsPaidOnlyOnceTheExchangeHasSettledIt) {
  ASSERT_TRUE(feed->refresh());
  ASSERT_TRUE(feed->refresh_book(ticker));
  Dollars ask = *local->market(ticker)->yes_ask_dollars;
  auto placed = local->create({ticker, exchange::BookSide::Bid, Contracts::whole(2), ask,
                               exchange::TimeInForce::ImmediateOrCancel, exchange::SelfTradePrevention::TakerAtCross,
                               "feed-determined", std::nullopt},
                              Clock::now());
  ASSERT_TRUE(placed) << placed.error().message;
  ASSERT_EQ(placed->fill_count_fp, Contracts::whole(2));
  std::int64_t cents_before = local->balance().balance;

  // Past its close the stand-in has a result, still open to dispute: ours waits, holding the position.
  auto later = Clock::now() + std::chrono::hours(12);
  service->exchange->advance(Clock::now());
  service->exchange->advance(later);
  ASSERT_EQ(service->exchange->market(ticker)->status, "determined");
  auto result = service->exchange->market(ticker)->result.value_or("");
  ASSERT_TRUE(result == "yes" || result == "no");
  ASSERT_TRUE(feed->refresh());
  EXPECT_EQ(local->market(ticker)->status, "determined");
  EXPECT_EQ(local->balance().balance, cents_before);
  ASSERT_EQ(local->positions().size(), 1u);
  EXPECT_TRUE(local->settlements().empty());

  // Once the stand-in has settled it (finalized), ours pays out alike.
  service->exchange->advance(later + std::chrono::minutes(5));
  ASSERT_EQ(service->exchange->market(ticker)->status, "finalized");
  ASSERT_TRUE(feed->refresh());
  EXPECT_EQ(local->market(ticker)->status, "finalized");
  EXPECT_EQ(local->balance().balance - cents_before, result == "yes" ? 200 : 0);
  EXPECT_TRUE(local->positions().empty());
  EXPECT_EQ(local->settlements().size(), 1u);
}

TEST_F(PaperFeed, AnExchangeThatCannotBeReachedIsAnErrorNotAnEmptyList) {
  exchange::ClientOptions nowhere = client_options();
  nowhere.base = *exchange::parse_base_address("http://127.0.0.1:1/trade-api/v2");  // nothing listens there
  PublicFeed lost(local, nowhere, {{"weather", "KXHIGHNY"}});
  auto listed = lost.refresh();
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("KXHIGHNY"), std::string::npos) << listed.error();
  EXPECT_TRUE(local->followed_open().empty());
}

}  // namespace
}  // namespace moonwake::paper

namespace moonwake::paper {
namespace {

TEST(PaperAccountFile, ARestartKeepsTheBalancePositionsAndHistory) {
  auto dir = std::filesystem::temp_directory_path() / ("moonwake-paper-account-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto key = exchange::SigningKey::create(dir / "key.pem");
  ASSERT_TRUE(key) << key.error();
  auto options = [&] {
    LocalOptions o;
    o.key = *exchange::VerifyingKey::from_pem(key->public_pem());
    o.account_file = dir / "paper-account.json";
    return o;
  };
  std::string before;
  exchange::Order placed;
  {
    auto first = LocalExchange::start(options());
    ASSERT_TRUE(first) << first.error();
    auto& ex = *(*first)->service()->exchange;
    auto m = ex.markets(std::string("open"), std::nullopt, std::nullopt, {}, 1, std::nullopt).first.at(0);
    auto order = ex.create({m.ticker, exchange::BookSide::Bid, Contracts::whole(3), *m.yes_ask_dollars,
                            exchange::TimeInForce::ImmediateOrCancel, exchange::SelfTradePrevention::TakerAtCross,
                            "keep-1", std::nullopt},
                           Clock::now());
    ASSERT_TRUE(order) << order.error().message;
    placed = *order;
    before = ex.account_text();
  }  // stopped: the account is written
  EXPECT_EQ(std::filesystem::status(dir / "paper-account.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto second = LocalExchange::start(options());
  ASSERT_TRUE(second) << second.error();
  auto& ex = *(*second)->service()->exchange;
  // What the account holds is as it was; the held market itself has moved on with the world.
  auto was = json::parse(before);
  auto now_kept = json::parse(ex.account_text());
  ASSERT_TRUE(was && now_kept);
  for (const char* key : {"balance", "positions", "orders", "fills", "fill_seconds", "settlements"}) {
    EXPECT_EQ(json::to_text(*was->find(key)), json::to_text(*now_kept->find(key))) << key;
  }
  EXPECT_EQ(ex.positions().size(), 1u);
  ASSERT_TRUE(ex.order(placed.order_id));
  EXPECT_EQ(ex.order(placed.order_id)->client_order_id, "keep-1");
  // The same client id is still known: a retry is refused, not placed again.
  auto again = ex.create({placed.ticker, exchange::BookSide::Bid, Contracts::whole(3), placed.yes_price_dollars,
                          exchange::TimeInForce::ImmediateOrCancel, exchange::SelfTradePrevention::TakerAtCross,
                          "keep-1", std::nullopt},
                         Clock::now());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409u);
  second->reset();

  // A damaged file stops the start with what to do, rather than a fresh account in its place.
  std::ofstream(dir / "paper-account.json") << "{\"balance\":";
  auto damaged = LocalExchange::start(options());
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("move it aside"), std::string::npos) << damaged.error();
  std::filesystem::remove_all(dir);
}


// The paper exchange as the engine meets it, fed by the stand-in: a key of the stand-in's own
// signs for both, and the feed refreshes every second.
class PaperFeedCut : public ::testing::Test, protected test::PaperStandIn {
 protected:
  std::unique_ptr<LocalExchange> paper;
  std::string closing = "KXHIGHNY-99JAN01-B50.5";  // closes a few seconds after the first read

  void SetUp() override {
    PaperMarket soon;
    soon.listing.ticker = closing;
    soon.listing.event_ticker = "KXHIGHNY-99JAN01";
    soon.listing.series_ticker = "KXHIGHNY";
    soon.category = "weather";
    soon.fair = 0.5;
    soon.closes = Clock::now() + std::chrono::seconds(3);
    soon.listing.close_time = rfc3339(soon.closes);
    service->exchange->list(std::move(soon));

    LocalOptions o;
    o.key = *exchange::VerifyingKey::from_pem(key->public_pem());
    PublicSource source;
    source.client = client_options();
    source.client.key = nullptr;
    source.series = {{"weather", "KXHIGHNY"}};
    source.refresh = std::chrono::seconds(1);
    source.stale_after = std::chrono::seconds(2);
    o.source = std::move(source);
    o.step = std::chrono::milliseconds(100);
    auto started = LocalExchange::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    paper = std::move(*started);
  }
  exchange::ExchangeClient client() {
    exchange::ClientOptions c = client_options();
    c.base = *exchange::parse_base_address(paper->base_url());
    c.retry.attempts = 1;
    return exchange::ExchangeClient(c);
  }
  template <class Done>
  bool eventually(Done&& done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(PaperFeedCut, AfterTheFeedStopsMarketsCloseByTheClockOrdersAreRefusedAndTheDataIsCalledStale) {
  auto c = client();
  ASSERT_TRUE(eventually([&] { return c.market(closing).has_value(); }));
  // The exchange's market data stops answering.
  service->faults->server_errors = 1'000'000;
  auto ask = c.market(closing)->yes_ask_dollars;
  auto refused = c.place_order({closing, exchange::BookSide::Bid, Contracts::whole(1), ask.value_or(Dollars{500'000}),
                                exchange::TimeInForce::ImmediateOrCancel, exchange::SelfTradePrevention::TakerAtCross,
                                "cut-1", std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("order book"), std::string::npos) << refused.error().text();
  // Past its close time the market closes here, whatever the last list said.
  EXPECT_TRUE(eventually([&] { return paper->service()->exchange->market(closing)->status == "closed"; }));
  // Once the last good read is too old, market data is refused as stale; the account still reads.
  EXPECT_TRUE(eventually([&] {
    auto m = c.markets({std::string("open"), std::string("KXHIGHNY"), std::nullopt, std::nullopt, 100});
    return !m && m.error().message.find("last read") != std::string::npos;
  }));
  EXPECT_TRUE(c.balance());
}

TEST(PaperAccountFile, AnOrderIsKeptBeforeItIsAnswered) {
  auto dir = std::filesystem::temp_directory_path() / ("moonwake-paper-kept-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto key = exchange::SigningKey::create(dir / "key.pem");
  ASSERT_TRUE(key) << key.error();
  LocalOptions o;
  o.key = *exchange::VerifyingKey::from_pem(key->public_pem());
  o.account_file = dir / "paper-account.json";
  o.step = std::chrono::hours(1);  // the clock's own saving never comes in time
  auto paper = LocalExchange::start(std::move(o));
  ASSERT_TRUE(paper) << paper.error();
  exchange::ClientOptions c;
  c.base = *exchange::parse_base_address((*paper)->base_url());
  c.key = std::make_shared<const exchange::SigningKey>(std::move(*key));
  c.key_id = [] { return std::optional<std::string>("paper"); };
  exchange::ExchangeClient client(c);
  auto m = (*paper)->service()->exchange->markets(std::string("open"), std::nullopt, std::nullopt, {}, 1, std::nullopt)
               .first.at(0);
  auto placed = client.place_order({m.ticker, exchange::BookSide::Bid, Contracts::whole(2), *m.yes_ask_dollars,
                                    exchange::TimeInForce::ImmediateOrCancel,
                                    exchange::SelfTradePrevention::TakerAtCross, "kept-1", std::nullopt});
  ASSERT_TRUE(placed) << placed.error().text();
  // Killed now, the file already holds the order the engine was told of.
  std::ifstream in(dir / "paper-account.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(placed->order_id), std::string::npos);
  paper->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace moonwake::paper
