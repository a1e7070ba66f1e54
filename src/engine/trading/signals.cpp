/*
 * Candidates are decided and stored in one transaction, and events go out only after it succeeded,
 * so a failed pass announces nothing. Within a pass the decisions depend on each other: a signal
 * just made takes its market and side and uses up part of the day's and the event's limits for the
 * candidates after it, which makes the order of candidates matter. The two expiry functions differ
 * only in the store call they hand to expire_and_announce, which works out the cutoff and
 * publishes the expired ids.
 */
#include "engine/trading/signals.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/scanners/weather/calibration.hpp"
#include "engine/trading/sizing.hpp"
#include "shared/categories.hpp"
#include "shared/log.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"
#include "store/markets.hpp"
#include "store/portfolio.hpp"
#include "store/signals.hpp"
#include "store/trades.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::trading {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::signals");
  return l;
}

// Rounds to the nearest whole percent: 0.625 becomes "63%".
std::string percent(double fraction) { return std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%"; }

}  // namespace

Expected<SignalsMade, std::string> make_signals(store::Pool& pool, bus::EventHub& hub, MarketCategory category,
                                                const std::vector<exchange::Market>& open,
                                                const std::vector<scanners::Candidate>& candidates,
                                                SignalRules rules) {
  // The pointers refer into `open`, which must stay unchanged during the call. If a ticker is
  // listed twice, the later entry is used.
  std::map<std::string, const exchange::Market*> by_ticker;
  for (const auto& m : open) by_ticker[m.ticker] = &m;

  std::vector<TradeSignal> made;
  bool approve_at_once = false;
  auto stored = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    // Starts empty on each run of this body, so signals from an abandoned run could not be
    // announced.
    made.clear();
    TradingConfig config = store::read_trading_config(conn);
    const auto* row = categories::find(category);
    // Three things must hold: approval is not required, the category has an automatic betting key,
    // and that key's stored value is "true".
    approve_at_once = !config.require_approval && row && row->auto_bet_key &&
                      store::state_value(conn, *row->auto_bet_key) == "true";
    if (approve_at_once && category == MarketCategory::Weather && rules.production) {
      // A calibration that cannot be read is no evidence.
      auto calibration = weather::read_calibration(conn);
      auto rule = calibration ? weather::weather_auto_bet(true, *calibration)
                              : weather::AutoBetRule{false, "Real money waits for evidence"};
      if (!rule.allowed) {
        // The signals are still made; they only stay pending for the user to decide.
        approve_at_once = false;
        logger()->debug("weather signals wait for approval: {}", rule.reason.value_or(""));
      }
    }
    auto waiting = store::open_signal_keys(conn);
    if (!waiting) return unexpected(waiting.error());
    // Starts with the signals already waiting and grows with those made below, so one set guards
    // against both kinds of duplicate.
    std::set<std::string> taken(waiting->begin(), waiting->end());
    auto spent = store::cost_today(conn);
    if (!spent) return unexpected(spent.error());
    const double event_limit = store::read_limits(conn).max_event_exposure;
    const Dollars balance = Dollars::from_double(store::read_balance(conn));
    const auto held_now = store::stored_positions(conn);
    // What the signals made in this pass would cost, in all and by event: each decision counts them.
    Dollars made_cost;
    std::map<std::string, Dollars> made_by_event;

    for (const auto& c : candidates) {
      auto market = by_ticker.find(c.ticker);
      // A candidate whose market is not in the listing has no current price, so it is passed over
      // without failing the pass.
      if (market == by_ticker.end()) continue;
      const exchange::Market& m = *market->second;
      // Has to be built in the same form as the keys from open_signal_keys, such as "TICKER|yes",
      // or waiting signals would not be recognised.
      std::string key = c.ticker + "|" + std::string(json::word(c.side));
      if (taken.count(key)) continue;
      auto ask = c.side == Side::Yes ? m.yes_ask_dollars : m.no_ask_dollars;
      if (!ask) continue;
      const Contracts held = store::held_in(held_now, c.ticker);
      auto event_spent = store::event_cost(conn, m.event_ticker);
      if (!event_spent) return unexpected(event_spent.error());
      // Stored cost and this pass's cost are added up: with $40 spent today and $15 of signals
      // made so far, a daily limit of $60 leaves $5 for this one. The zero Dollars is the worst
      // price, for which size_order then takes the ask.
      Sizing sized = size_order({c.side, c.probability, *ask, balance, held, Dollars::from_double(*spent) + made_cost,
                                 Dollars{}, *event_spent + made_by_event[m.event_ticker]},
                                config, event_limit);
      if (sized.contracts <= 0) {
        logger()->debug("no signal for {} {}: {}", c.ticker, json::word(c.side), sized.refusal);
        continue;
      }
      TradeSignal s;
      s.id = Uuid::random_v4();
      s.ticker = c.ticker;
      s.market_title = m.title.value_or(c.ticker);
      if (m.yes_sub_title && !m.yes_sub_title->empty()) s.market_title += " · " + *m.yes_sub_title;
      s.category = category;
      s.side = c.side;
      s.market_price = ask->to_double();
      s.predicted_prob = c.probability;
      s.edge = sized.edge;
      s.confidence = std::clamp(c.confidence, 0.0, 1.0);
      // A scanner that gives no reason gets a sentence built from its probability and the ask, so
      // the signal does not go out unexplained.
      s.reasoning = c.reasoning.empty() ? "Model probability " + percent(c.probability) + " against an ask of " +
                                              format_dollars(*ask) + "."
                                        : c.reasoning;
      // Capped before the cast, since a larger 64-bit count would not fit the signal's 32-bit
      // field.
      s.suggested_contracts = static_cast<std::int32_t>(std::min<std::int64_t>(sized.contracts, INT32_MAX));
      s.suggested_price = s.market_price;
      s.status = SignalStatus::Pending;
      // One failed insert ends the whole pass with an error, not just this candidate.
      if (auto inserted = store::insert_signal(conn, s); !inserted) return unexpected(inserted.error());
      // The signal goes in as pending and is approved in the same transaction, so the two writes
      // succeed or fail together.
      if (approve_at_once) {
        if (auto moved = store::resolve_signal(conn, s.id.to_string(), SignalStatus::Approved); !moved) {
          return unexpected(moved.error());
        }
      }
      // Done only for a stored signal: a refused candidate neither blocks its market and side nor
      // uses up any limit.
      taken.insert(key);
      made_cost += sized.cost;
      made_by_event[m.event_ticker] += sized.cost;
      made.push_back(std::move(s));
    }
    return Done{};
  });
  if (!stored) return unexpected("storing signals: " + stored.error().message);

  for (auto& s : made) {
    // Set after the insert, so this time goes into the event and not into the row written above.
    s.created_at = {now()};
    std::string id = s.id.to_string();
    (void)hub.publish(events::NewSignal{{s}});
    // Follows NewSignal, whose copy still says pending; a listener learns of the signal first and
    // of its approval second.
    if (approve_at_once) (void)hub.publish(events::SignalUpdated{id, SignalStatus::Approved});
  }
  // Approval is decided once for the pass, so the second count is either equal to the first or
  // zero.
  return SignalsMade{made.size(), approve_at_once ? made.size() : 0};
}

namespace {

// Runs one expiry on the writer and announces each signal it expired.
template <class Expire>
Expected<std::size_t, std::string> expire_and_announce(store::Pool& pool, bus::EventHub& hub, Expire&& expire) {
  auto writer = pool.writer();
  if (!writer) return unexpected("expiring signals: " + writer.error().message);
  // The cutoff is the lifetime subtracted from now: at 12:00 with 30 minutes it is 11:30, passed
  // on as SQL datetime text.
  auto expired = expire(**writer, format_sql_datetime(now() - pending_signal_lifetime));
  if (!expired) return unexpected("expiring signals: " + expired.error().message);
  for (const auto& id : *expired) (void)hub.publish(events::SignalUpdated{id, SignalStatus::Expired});
  return expired->size();
}

}  // namespace

Expected<std::size_t, std::string> expire_stale_signals(store::Pool& pool, bus::EventHub& hub) {
  // No category is passed on, so age alone decides here.
  return expire_and_announce(pool, hub, [](store::Connection& conn, const std::string& cutoff) {
    return store::expire_signals_before(conn, cutoff);
  });
}

Expected<std::size_t, std::string> expire_signals(store::Pool& pool, bus::EventHub& hub, MarketCategory category,
                                                  const std::vector<exchange::Market>& open) {
  std::vector<std::string> tickers;
  tickers.reserve(open.size());
  for (const auto& m : open) {
    // A market that is listed with another status is left out, and its pending signals are treated
    // like those of a market no longer open.
    if (m.status == "active") tickers.push_back(m.ticker);
  }
  return expire_and_announce(pool, hub, [&](store::Connection& conn, const std::string& cutoff) {
    return store::expire_pending_signals(conn, category, tickers, cutoff);
  });
}

}  // namespace moonwake::engine::trading
