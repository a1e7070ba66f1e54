// From candidates to signals on the paper exchange: priced at the ask of their side, sized within
// the limits, made once per market and side, approved at once only where automatic betting is on
// and approval is not required, expired when their market closes or they wait too long; and the
// loop that executes an approval the moment it is announced.
#include <gtest/gtest.h>

#include "engine/demo/sample_scanners.hpp"
#include "engine/scanners/weather/calibration.hpp"
#include "engine/trading/signals.hpp"
#include "engine/trading/sync.hpp"
#include "api/state.hpp"
#include "engine/trading/trader.hpp"
#include "integration/paper_stand_in.hpp"
#include "store/engine_state.hpp"
#include "store/signals.hpp"
#include "store/trading_config.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::trading {
namespace {

// Offers the candidates it is given, once per scan.
class FixedScanner : public scanners::Scanner {
 public:
  FixedScanner(MarketCategory category, std::vector<scanners::Candidate> offer) : category_(category), offer_(std::move(offer)) {}
  MarketCategory category() const override { return category_; }
  // Hands out a copy of the stored offer and ignores its input, so repeated scans give the same
  // candidates, with the prices they had when the scanner was built.
  scanners::ScanResult scan(const scanners::ScanInput&) override { return {offer_, std::nullopt, std::nullopt}; }

 private:
  MarketCategory category_;
  std::vector<scanners::Candidate> offer_;
};

// Ties a scratch store, an event hub and a client of the paper exchange together for one test. The
// helpers change settings through the store, make signals from the open markets and read back both
// what was stored and what was announced, so a test can check that the two agree.
class EngineSignals : public ::testing::Test, protected test::PaperStandIn {
 protected:
  test::ScratchStore scratch{"moonwake-signals"};
  std::shared_ptr<api::ApiState> state = std::make_shared<api::ApiState>();
  std::unique_ptr<exchange::ExchangeClient> client;
  // Empty until SetUp has a hub to subscribe to. Messages then collect here until announced()
  // takes them.
  std::optional<bus::Receiver> receiver;
  // The open markets as the sync returned them. Tests pass this same list to make_signals and
  // expire_signals, and candidate() uses its first entry, so it must not be empty.
  std::vector<exchange::Market> weather;

  // The order matters: the store and the hub must exist before anything uses them, and the
  // receiver subscribes before the account is reconciled, so whatever that publishes is already
  // queued when a test starts. A failed assertion here keeps the test body from running.
  void SetUp() override {
    state->db = scratch.pool();
    state->events = bus::EventHub::create(512);
    state->exchange = std::make_shared<bus::ExchangeMonitor>("paper", false, true, dir / "absent.pem");
    receiver.emplace(state->events->subscribe());
    client = std::make_unique<exchange::ExchangeClient>(client_options());
    ASSERT_TRUE(reconcile_account(*client, *state->db, *state->events));
    auto open = sync_markets(*client, *state->db, default_series().front());
    ASSERT_TRUE(open) << open.error();
    weather = *open;
  }
  // Changes the stored configuration rather than a fresh one, so fields left alone keep their
  // values and successive calls in one test add up. A failed assertion returns from this helper
  // only; the test itself goes on.
  void configure(const std::function<void(TradingConfig&)>& change) {
    TradingConfig config = store::read_trading_config(*state->db->acquire());
    change(config);
    ASSERT_TRUE(store::save_trading_config(*state->db, config));
  }
  void set_state(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store::set_state(**state->db->writer(), key, value));
  }
  // A candidate on the first weather market: the side's ask plus `edge`.
  scanners::Candidate candidate(double edge, Side side = Side::Yes, std::string ticker = {}) {
    // The predicted probability is the side's own ask plus the edge: an ask of 0.40 and an edge of
    // 0.25 give 0.65. A ticker passed in replaces only the name; the price still comes from the
    // first market.
    const exchange::Market& m = weather.front();
    auto ask = side == Side::Yes ? m.yes_ask_dollars : m.no_ask_dollars;
    return {ticker.empty() ? m.ticker : ticker, side, ask->to_double() + edge, 0.8, "because"};
  }
  Expected<SignalsMade, std::string> make(const std::vector<scanners::Candidate>& candidates) {
    return make_signals(*state->db, *state->events, MarketCategory::Weather, weather, candidates);
  }
  // Approved signals are asked for as well as pending ones; without them the tests of automatic
  // approval would find nothing to check.
  std::vector<store::SignalRow> signals() {
    return *store::recent_signals(*state->db->acquire(), {.with_approved = true, .category = std::nullopt, .hours = 2, .order = store::SignalOrder::Newest});
  }
  // Empties the queue, so a second call returns only what was published since. Tests call it once
  // to discard earlier messages, and keep the result where they check it more than once.
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    while (auto next = receiver->try_next()) {
      // The receiver can yield something other than a published message; that is skipped.
      if (auto* e = std::get_if<bus::PublishedPtr>(&*next)) out.push_back((*e)->text);
    }
    return out;
  }
  static bool any_of(const std::vector<std::string>& texts, std::string_view part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }
};

TEST_F(EngineSignals, ACandidateWithAnEdgeBecomesOnePendingSignalSizedWithinTheLimits) {
  // With approval required, the signal has to stay pending whatever the automatic betting setting
  // says.
  configure([](TradingConfig& c) { c.require_approval = true; });
  auto made = make({candidate(0.25)});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->created, 1u);
  auto stored = signals();
  ASSERT_EQ(stored.size(), 1u);
  const auto& s = stored.front();
  EXPECT_EQ(s.status, "pending");
  EXPECT_EQ(s.ticker, weather.front().ticker);
  EXPECT_NEAR(s.market_price, weather.front().yes_ask_dollars->to_double(), 1e-9);
  EXPECT_NEAR(s.edge, 0.25, 1e-9);
  EXPECT_GT(s.suggested_contracts, 0);
  EXPECT_LE(s.suggested_contracts, store::read_trading_config(*state->db->acquire()).max_position_size);
  EXPECT_TRUE(any_of(announced(), s.id));

  // Found again, it is not made twice; the other side of the market is a trade of its own.
  made = make({candidate(0.3), candidate(0.25, Side::No)});
  ASSERT_TRUE(made);
  // Two candidates go in and one signal comes out: the YES one is a repeat even though its edge
  // rose from 0.25 to 0.3.
  EXPECT_EQ(made->created, 1u);
  EXPECT_EQ(signals().size(), 2u);
}

TEST_F(EngineSignals, ACandidateTheLimitsRefuseMakesNoSignal) {
  // Functions rather than values, so each candidate is built inside the loop. The second has an
  // ample edge of 0.3, which leaves its unlisted ticker as the only ground for refusal.
  const std::pair<const char*, std::function<scanners::Candidate()>> refused[] = {
      {"an edge below the minimum", [&] { return candidate(0.05); }},
      {"a market not open", [&] { return candidate(0.3, Side::Yes, "KXHIGHNY-99JAN01-T50"); }},
  };
  for (const auto& [name, make_candidate] : refused) {
    auto made = make({make_candidate()});
    ASSERT_TRUE(made) << name;
    EXPECT_EQ(made->created, 0u) << name;
  }
  const std::pair<const char*, std::function<void(TradingConfig&)>> limits[] = {
      {"YES trading off", [](TradingConfig& c) { c.enable_yes_trading = false; }},
      {"the balance below the minimum", [](TradingConfig& c) { c.min_balance_to_trade = 5'000; }},
      {"no position allowed", [](TradingConfig& c) { c.max_position_size = 0; }},
      {"no daily exposure left", [](TradingConfig& c) { c.max_daily_exposure = 0; }},
  };
  for (const auto& [name, limit] : limits) {
    // Back to the defaults before each limit; otherwise the previous one would still be in force
    // and could cause the refusal by itself.
    ASSERT_TRUE(store::save_trading_config(*state->db, store::default_config()));
    configure(limit);
    auto made = make({candidate(0.3)});
    ASSERT_TRUE(made) << name;
    EXPECT_EQ(made->created, 0u) << name;
  }
  // Covers all the cases above at once: the counts of zero must also mean that no row was written.
  EXPECT_TRUE(signals().empty());
}

TEST_F(EngineSignals, OnlyAutomaticBettingWithoutRequiredApprovalApprovesAtOnce) {
  struct Case {
    bool require_approval;
    const char* auto_bet;
    const char* status;
  };
  // The first two cases differ only in the approval setting and the last two only in automatic
  // betting, so each switch is shown to decide by itself.
  const Case cases[] = {{true, "true", "pending"}, {false, "true", "approved"}, {false, "false", "pending"}};
  for (const auto& c : cases) {
    std::string name = std::string("require_approval ") + (c.require_approval ? "on" : "off") + ", auto-bet " + c.auto_bet;
    // A signal is made once per market and side, so one left from the previous case would keep
    // this one from being made.
    ASSERT_TRUE(store::execute(**state->db->writer(), "DELETE FROM trade_signals", {}));
    configure([&](TradingConfig& config) { config.require_approval = c.require_approval; });
    set_state("auto_bet_weather", c.auto_bet);
    (void)announced();
    auto made = make({candidate(0.25)});
    ASSERT_TRUE(made) << name;
    auto stored = signals();
    ASSERT_EQ(stored.size(), 1u) << name;
    EXPECT_EQ(stored.front().status, c.status) << name;
    // The announcement must agree with the stored status in both directions: a pending signal may
    // not be announced as approved. The string_view compares the text, where two plain pointers
    // would compare addresses.
    EXPECT_EQ(any_of(announced(), "\"approved\""), std::string_view(c.status) == "approved") << name;
  }
}

TEST_F(EngineSignals, RealMoneyAutoBetsWeatherOnlyOnEvidence) {
  // Both switches favour automatic approval here, which leaves the evidence as the only thing that
  // can hold a signal back.
  configure([](TradingConfig& config) { config.require_approval = false; });
  set_state("auto_bet_weather", "true");
  // Settled events, one a day, on which the model put `model` and the market `market` on what
  // happened.
  auto settle = [&](std::size_t events, double model, double market) {
    // Replaces the scores instead of adding to them, so each case has exactly the number of events
    // it names.
    ASSERT_TRUE(store::execute(**state->db->writer(), "DELETE FROM moonwake_weather_scores", {}));
    for (std::size_t e = 0; e < events; ++e) {
      // Counting in sys_days carries over month ends: event 149, the last of 150, falls on 30 May
      // 2026.
      auto day = std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} +
                                             std::chrono::days(static_cast<int>(e))};
      std::string event = "KXHIGHNY-E" + std::to_string(e);
      ASSERT_TRUE(weather::keep_score(**state->db->writer(),
                                      {event + "-B", event, "nyc", weather::iso_date(day), model, market, true}, now()));
    }
  };
  struct Case {
    const char* name;
    bool production;
    std::size_t events;
    double model, market;
    const char* status;
  };
  // The cases with 149 and 150 events share the odds 0.7 and 0.5, so the count alone separates
  // pending from approved. Equal odds of 0.6 stay pending: the model has to be better, not just as
  // good. On paper even a worse model is approved.
  const Case cases[] = {
      {"paper, no evidence", false, 0, 0, 0, "approved"},
      {"paper, the market better", false, 150, 0.5, 0.7, "approved"},
      {"production, no evidence", true, 0, 0, 0, "pending"},
      {"production, too few events", true, 149, 0.7, 0.5, "pending"},
      {"production, no difference", true, 150, 0.6, 0.6, "pending"},
      {"production, the market better", true, 150, 0.5, 0.7, "pending"},
      {"production, the model better", true, 150, 0.7, 0.5, "approved"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store::execute(**state->db->writer(), "DELETE FROM trade_signals", {}));
    settle(c.events, c.model, c.market);
    // Calls make_signals directly because make() has no way to pass the production option.
    auto made = make_signals(*state->db, *state->events, MarketCategory::Weather, weather, {candidate(0.25)},
                             {c.production});
    ASSERT_TRUE(made) << c.name;
    auto stored = signals();
    ASSERT_EQ(stored.size(), 1u) << c.name;
    EXPECT_EQ(stored.front().status, c.status) << c.name;
  }
}

TEST_F(EngineSignals, PendingSignalsExpireWhenTheirMarketClosesOrTheyWaitTooLong) {
  configure([](TradingConfig& c) { c.require_approval = true; });
  // Both signals are on the same listed market, so only their age can later tell them apart.
  ASSERT_TRUE(make({candidate(0.25), candidate(0.25, Side::No)}));
  auto stored = signals();
  ASSERT_EQ(stored.size(), 2u);
  // One waited past its time; a third is on a market that is no longer listed.
  ASSERT_TRUE(store::execute(**state->db->writer(),
                             "UPDATE trade_signals SET created_at = datetime('now', '-31 minutes') WHERE side = 'no'", {}));
  // Written straight to the store, since make_signals makes nothing for an unlisted market.
  // Neither ticker is in the list passed below, so only its category keeps 'other' from expiring
  // along with 'gone'.
  ASSERT_TRUE(store::execute(**state->db->writer(),
                             "INSERT INTO trade_signals (id, ticker, category, side, predicted_prob, market_price, edge, "
                             "confidence, suggested_contracts, suggested_price) VALUES ('gone', "
                             "'KXHIGHNY-99JAN01-T50', 'weather', 'yes', 0.5, 0.3, 0.2, 0.8, 1, 0.3), ('other', "
                             "'KXNHLGAME-X', 'nhl', 'yes', 0.5, 0.3, 0.2, 0.8, 1, 0.3)",
                             {}));
  (void)announced();
  auto expired = expire_signals(*state->db, *state->events, MarketCategory::Weather, weather);
  ASSERT_TRUE(expired) << expired.error();
  // The NO signal for its age and 'gone' for its market.
  EXPECT_EQ(*expired, 2u);
  auto conn = state->db->acquire();
  EXPECT_EQ((*store::signal_by_id(*conn, "gone"))->status, "expired");
  EXPECT_EQ((*store::signal_by_id(*conn, "other"))->status, "pending");  // another category's
  for (const auto& s : stored) {
    EXPECT_EQ((*store::signal_by_id(*conn, s.id))->status, s.side == "no" ? "expired" : "pending") << s.side;
  }
  EXPECT_TRUE(any_of(announced(), "\"expired\""));

  // Another category's signal, too old, expires though its category is not scanned.
  ASSERT_TRUE(store::execute(**state->db->writer(),
                             "UPDATE trade_signals SET created_at = datetime('now', '-31 minutes') WHERE id = 'other'", {}));
  // Takes no category and no market list, so age alone decides. The NO signal is just as old but
  // has already expired, and is not counted again.
  auto stale = expire_stale_signals(*state->db, *state->events);
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(*stale, 1u);
  EXPECT_EQ((*store::signal_by_id(*state->db->acquire(), "other"))->status, "expired");
}

TEST_F(EngineSignals, TheLoopExecutesAnAnnouncedApprovalAndAnswersAScanTrigger) {
  // Keeps the scan from approving its own signal, so that the execution below can only come from
  // the approval event.
  configure([](TradingConfig& c) { c.require_approval = true; });
  scanners::Registry registry;
  ASSERT_TRUE(registry.add(std::make_unique<FixedScanner>(MarketCategory::Weather, std::vector{candidate(0.25)})));
  Trader trader({state->db, state->events, state->exchange}, std::make_unique<exchange::ExchangeClient>(client_options()), TraderOptions{}, std::move(registry));
  (void)announced();
  // Events are handed to the trader directly and handled before the call returns, so the results
  // can be checked at once without waiting.
  trader.on_event(events::ScanTrigger{"weather"});
  auto said = announced();
  EXPECT_TRUE(any_of(said, "\"ScanCompleted\""));
  EXPECT_TRUE(any_of(said, "Weather scan looked at 48 markets and made 1 signal"));
  auto made = signals();
  ASSERT_EQ(made.size(), 1u);

  // The user's approval, as the service announces it: executed without waiting for a tick.
  ASSERT_TRUE(store::resolve_signal(**state->db->writer(), made.front().id, SignalStatus::Approved));
  // The store is updated before the event is delivered, the order in which a listener would find
  // the signal already approved.
  trader.on_event(events::SignalUpdated{made.front().id, SignalStatus::Approved});
  EXPECT_EQ((*store::signal_by_id(*state->db->acquire(), made.front().id))->status, "executed");
  // The executed status is backed by a single order at the exchange.
  EXPECT_EQ(service->exchange->orders(made.front().ticker).size(), 1u);
}

TEST(SamplePace, OffersAFewAtOnceThenOneAtATimeTakingTurns) {
  demo::SamplePace pace;
  // An hour is far longer than the test runs, so no timed turn comes due and only the burst can
  // let an offer through.
  pace.every = std::chrono::hours(1);
  // The burst: three scanners in a row.
  EXPECT_TRUE(pace.take(0, true));
  EXPECT_TRUE(pace.take(1, true));
  EXPECT_TRUE(pace.take(2, true));
  EXPECT_FALSE(pace.take(3, true));
  // The burst is shared: scanner 0 gets no second offer from it, just as scanner 3 gets no first.
  EXPECT_FALSE(pace.take(0, true));

  demo::SamplePace turns;
  // With no wait and no burst, every turn is due at once and the order of turns is all that
  // decides.
  turns.every = std::chrono::milliseconds(0);
  turns.burst = 0;
  EXPECT_TRUE(turns.take(0, true));
  // Scanner 1 has its turn now: without a trade it passes it on, and 0 is next again.
  EXPECT_FALSE(turns.take(1, false));
  // If the refused call had left the turn with scanner 1, this would fail, and a scanner without
  // trades would hold up the others.
  EXPECT_TRUE(turns.take(0, true));
}

}  // namespace
}  // namespace moonwake::engine::trading
