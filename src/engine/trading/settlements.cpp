// Settling the store's trades from the exchange's settlements, read from a resume point.
#include "engine/trading/sync.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/trading/ledger.hpp"
#include "engine/trading/resume.hpp"
#include "shared/log.hpp"
#include "shared/time.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"
#include "store/markets.hpp"
#include "store/portfolio.hpp"
#include "store/rows.hpp"
#include "store/signals.hpp"
#include "store/trades.hpp"

namespace moonwake::engine::trading {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::trading");
  return l;
}

// Settlements are read from this long before the resume point: one made visible late is read
// again rather than missed, and reading one again changes nothing.
constexpr std::int64_t settlements_overlap_seconds = 60 * 60;

// Where the next reading of settlements starts: the newest one read, but not past one still waiting
// for its trades, nor past the fills recorded. A market settles after its last fill, so a settlement
// read before its fills were recorded (it then finds no open trades) is read again once they are.
// nullopt: nothing to move to yet.
std::optional<std::int64_t> settlements_resume(const std::vector<exchange::Settlement>& read,
                                               const std::vector<std::string>& waiting,
                                               std::optional<std::int64_t> fills_seen) {
  if (!fills_seen) return std::nullopt;
  std::optional<std::int64_t> newest;
  std::int64_t resume = *fills_seen;
  for (const auto& s : read) {
    auto at = unix_seconds(s.settled_time);
    bool waits = std::find(waiting.begin(), waiting.end(), s.ticker) != waiting.end();
    if (!at) {
      if (waits) return std::nullopt;  // where it lies is unknown: stay where the reading was
      continue;
    }
    newest = std::max(newest.value_or(*at), *at);
    if (waits) resume = std::min(resume, *at);
  }
  if (!newest) return std::nullopt;
  return std::min(resume, *newest);
}

}  // namespace

Expected<std::size_t, std::string> reconcile_settlements(exchange::ExchangeClient& client, store::Pool& pool,
                                                          bus::EventHub& hub) {
  std::optional<std::int64_t> seen = stored_seconds(pool, settlements_seen_key);
  std::optional<std::int64_t> fills_seen = stored_seconds(pool, fills_seen_key);
  auto settlements = client.settlements(seen ? std::optional(*seen - settlements_overlap_seconds) : std::nullopt);
  if (!settlements) return unexpected("settlements: " + settlements.error().text());
  std::vector<store::ClosedTrade> settled;
  std::vector<std::string> waiting;
  std::optional<DailyStats> today;
  auto stored = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
    settled.clear();
    waiting.clear();
    today.reset();
    for (const auto& s : *settlements) {
      auto done = ledger::settle_market(conn, s);
      if (!done) return unexpected(done.error());
      if (done->waiting) waiting.push_back(s.ticker);
      settled.insert(settled.end(), done->settled.begin(), done->settled.end());
      if (done->today) today = std::move(done->today);
    }
    return Done{};
  });
  if (!stored) return unexpected("storing settlements: " + stored.error().message);
  if (auto resume = settlements_resume(*settlements, waiting, fills_seen); resume && resume != seen) {
    // Only the next reading's start: if it is not kept, that reading starts earlier, which is harmless.
    auto mark = pool.transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
      if (auto done = store::set_state(conn, settlements_seen_key, std::to_string(*resume)); !done) {
        return unexpected(done.error());
      }
      return Done{};
    });
    if (!mark) logger()->warn("keeping where the settlements were read up to: {}", mark.error().message);
  }
  if (!waiting.empty()) {
    logger()->warn("{} settled markets wait for their trades to agree with the exchange (first: {})",
                        waiting.size(), waiting.front());
  }
  for (const auto& s : settled) (void)hub.publish(events::TradeSettled{s.trade_id, s.pnl});
  if (today) (void)hub.publish(events::DailyPnlUpdated{today->date, today->pnl, today->wins, today->losses});
  return settled.size();
}

}  // namespace moonwake::engine::trading
