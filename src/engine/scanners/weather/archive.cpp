/*
 * Turns one scan's days into rows on the connection it is given, and neither commits nor rolls
 * back itself. For each day archive_scan writes the inputs, then the prediction, then the markets,
 * and the first store error ends the call. The writers scale their numbers to integers, compare
 * them with the last ones kept and insert on a difference, adding to one shared ArchiveWrites.
 * normalised_asks stands apart, a pure calculation over one event's asks.
 */
#include "engine/scanners/weather/archive.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include "store/query.hpp"

namespace moonwake::engine::weather {

namespace {

std::int64_t unix_seconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Rounds to a whole number of 1/by steps: 71.238 by 100 gives 7124. A missing, infinite or NaN
// value becomes none, since llround has no defined result for the last two.
std::optional<std::int64_t> scaled(std::optional<double> v, double by) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*v * by));
}

// An absent value is bound as SQL NULL, so it reads back as none and still compares equal on the
// next scan.
store::Bind bind(std::optional<std::int64_t> v) { return v ? store::Bind{*v} : store::Bind{nullptr}; }
store::Bind bind(std::optional<double> v) { return v ? store::Bind{*v} : store::Bind{nullptr}; }

using Triple = std::array<std::optional<std::int64_t>, 3>;

Triple read_triple(const store::Row& r) { return {r.optional_int64(0), r.optional_int64(1), r.optional_int64(2)}; }

Expected<Done, store::Error> write_inputs(store::Connection& tx, const ArchivedDay& d, ArchiveWrites& n) {
  for (const auto& in : d.inputs) {
    // Built in the stored units, so the comparison below is between integers: a change too small
    // to move the rounded hundredth writes no row.
    Triple now{scaled(in.high, 100), in.members ? std::optional<std::int64_t>(static_cast<std::int64_t>(*in.members))
                                                : std::nullopt,
               scaled(in.spread, 100)};
    auto last = store::query_one<Triple>(tx,
                                         "SELECT high_x100, members, spread_x100 FROM moonwake_weather_inputs "
                                         "WHERE city_key = ? AND target_date = ? AND source = ? "
                                         "ORDER BY issued_at DESC LIMIT 1",
                                         {d.city_key, d.target_date, in.source}, read_triple);
    // Two layers: the outer one is a failed query, the inner one is empty when this source has no
    // row yet for the day, and then the insert goes ahead.
    if (!last) return unexpected(last.error());
    if (*last && **last == now) continue;
    auto put = store::execute(tx,
                              "INSERT OR IGNORE INTO moonwake_weather_inputs (city_key, target_date, source, "
                              "issued_at, kind, high_x100, members, spread_x100) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                              {d.city_key, d.target_date, in.source, unix_seconds(in.issued_at), static_cast<std::int64_t>(in.kind),
                               bind(now[0]), bind(now[1]), bind(now[2])});
    if (!put) return unexpected(put.error());
    n.inputs += static_cast<std::size_t>(*put);
  }
  return Done{};
}

Expected<Done, store::Error> write_prediction(store::Connection& tx, std::int64_t at, const ArchivedDay& d,
                                              ArchiveWrites& n) {
  // The lead is part of the comparison, so the same distribution seen one day nearer to its target
  // still gets a row of its own.
  std::array<std::optional<std::int64_t>, 4> now{scaled(d.forecast.mu, 100), scaled(d.forecast.sigma, 100),
                                                  scaled(d.forecast.floor, 100), std::int64_t{d.lead_days}};
  auto last = store::query_one<std::array<std::optional<std::int64_t>, 4>>(
      tx,
      "SELECT mu_x100, sigma_x100, floor_x100, lead_days FROM moonwake_weather_predictions "
      "WHERE city_key = ? AND target_date = ? ORDER BY scanned_at DESC LIMIT 1",
      {d.city_key, d.target_date}, [](const store::Row& r) {
        return std::array<std::optional<std::int64_t>, 4>{r.optional_int64(0), r.optional_int64(1),
                                                          r.optional_int64(2), r.optional_int64(3)};
      });
  if (!last) return unexpected(last.error());
  if (*last && **last == now) return Done{};
  auto put = store::execute(tx,
                            "INSERT OR IGNORE INTO moonwake_weather_predictions (city_key, target_date, scanned_at, "
                            "lead_days, mu_x100, sigma_x100, floor_x100) VALUES (?, ?, ?, ?, ?, ?, ?)",
                            {d.city_key, d.target_date, at, d.lead_days, bind(now[0]), bind(now[1]), bind(now[2])});
  if (!put) return unexpected(put.error());
  n.predictions += static_cast<std::size_t>(*put);
  return Done{};
}

Expected<Done, store::Error> write_markets(store::Connection& tx, Time scanned_at, const ArchivedDay& d,
                                           ArchiveWrites& n) {
  const std::int64_t at = unix_seconds(scanned_at);
  for (const auto& m : d.markets) {
    std::string close = format_sql_datetime(m.close_time);
    // The upsert comes first so that the market has a row, and with it an id, before anything
    // refers to it. On a known ticker it changes the close time alone, which follows a moved close
    // and leaves the last scan's values in place.
    auto listed = store::execute(tx,
                                 "INSERT INTO moonwake_weather_markets (ticker, event_ticker, city_key, target_date, "
                                 "close_time) VALUES (?, ?, ?, ?, ?) ON CONFLICT (ticker) DO UPDATE SET "
                                 "close_time = excluded.close_time",
                                 {m.ticker, m.event_ticker, d.city_key, d.target_date, close});
    if (!listed) return unexpected(listed.error());
    struct Last {
      std::int64_t id;
      Triple values;
      bool scanned;
    };
    // The last values come from the market's own row rather than from its scans, so the comparison
    // does not depend on scan rows that pruning removes.
    auto last = store::query_one<Last>(tx,
                                       "SELECT id, yes_prob_x10000, yes_bid_x10000, yes_ask_x10000, scanned_at "
                                       "FROM moonwake_weather_markets WHERE ticker = ?",
                                       {m.ticker}, [](const store::Row& r) {
                                         return Last{r.int64(0),
                                                     {r.optional_int64(1), r.optional_int64(2), r.optional_int64(3)},
                                                     !r.is_null(4)};
                                       });
    if (!last) return unexpected(last.error());
    if (!*last) return unexpected(store::Error{"the weather market " + m.ticker + " was not kept"});
    Triple now{scaled(m.yes_prob, 10000), scaled(m.yes_bid, 10000), scaled(m.yes_ask, 10000)};
    // A market never scanned has NULL in all three values, just like one scanned without any
    // price. Only scanned_at tells them apart, and without it a first scan with no values would
    // look unchanged and be left out.
    bool seen = (*last)->scanned;
    if (!seen || (*last)->values != now) {
      auto put = store::execute(tx,
                                "INSERT OR IGNORE INTO moonwake_weather_market_scans (market_id, scanned_at, "
                                "yes_prob_x10000, yes_bid_x10000, yes_ask_x10000) VALUES (?, ?, ?, ?, ?)",
                                {(*last)->id, at, bind(now[0]), bind(now[1]), bind(now[2])});
      if (!put) return unexpected(put.error());
      n.market_scans += static_cast<std::size_t>(*put);
    }
    // Only a scan before the close can be the one a settled market is scored on.
    if (scanned_at < m.close_time) {
      // Runs even when no scan row was added, because scanned_at and market_prob must move on to
      // the latest scan before the close. A scan at the exact close time is already too late and
      // leaves the row as it was.
      auto kept = store::execute(tx,
                                 "UPDATE moonwake_weather_markets SET scanned_at = ?, yes_prob_x10000 = ?, "
                                 "yes_bid_x10000 = ?, yes_ask_x10000 = ?, market_prob = ? WHERE id = ?",
                                 {at, bind(now[0]), bind(now[1]), bind(now[2]), bind(m.market_prob), (*last)->id});
      if (!kept) return unexpected(kept.error());
    }
  }
  return Done{};
}

}  // namespace

// Asks of 0.50, 0.30 and 0.20 plus a fourth of 0.25 sum to 1.25 and become 0.40, 0.24, 0.16 and
// 0.20. The negated test also rejects a NaN ask, and zero or less counts as no ask. The early
// return hands back a list of full length holding none throughout, so indexes still match the
// markets; an empty list stays empty.
std::vector<std::optional<double>> normalised_asks(const std::vector<std::optional<double>>& asks) {
  std::vector<std::optional<double>> out(asks.size());
  double sum = 0;
  for (const auto& a : asks) {
    if (!a || !(*a > 0)) return out;
    sum += *a;
  }
  for (std::size_t i = 0; i < asks.size(); ++i) out[i] = *asks[i] / sum;
  return out;
}

Expected<ArchiveWrites, store::Error> archive_scan(store::Connection& tx, Time scanned_at,
                                                   const std::vector<ArchivedDay>& days) {
  ArchiveWrites n;
  const std::int64_t at = unix_seconds(scanned_at);
  // Once a day, at the first scan after midnight UTC: the markets that closed a week before the
  // horizon, so that a day missed is caught up on the next.
  if (at % 86400 < 900) {
    // The 900 seconds are the first 15 minutes of the UTC day. A scan on 30 June at 00:05 puts the
    // horizon at 1 April 00:05 and clears markets that closed from 25 March 00:05 up to it. The
    // market rows themselves stay, with the last scan kept on them. Another scan in the same 15
    // minutes only shifts the window by minutes.
    Time horizon = scanned_at - market_scans_kept_for;
    auto pruned = store::execute(tx,
                                 "DELETE FROM moonwake_weather_market_scans WHERE market_id IN (SELECT id FROM "
                                 "moonwake_weather_markets WHERE close_time >= ? AND close_time < ?)",
                                 {format_sql_datetime(horizon - std::chrono::days(7)), format_sql_datetime(horizon)});
    if (!pruned) return unexpected(pruned.error());
  }
  for (const auto& d : days) {
    if (auto done = write_inputs(tx, d, n); !done) return unexpected(done.error());
    if (auto done = write_prediction(tx, at, d, n); !done) return unexpected(done.error());
    if (auto done = write_markets(tx, scanned_at, d, n); !done) return unexpected(done.error());
  }
  return n;
}

}  // namespace moonwake::engine::weather
