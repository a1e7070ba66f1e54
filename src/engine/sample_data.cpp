/*
 * Fills a store with made-up history: markets, signals, trades with daily results, forecasts,
 * posts and engine state. fill() wraps the steps in one transaction, so a failing step leaves
 * nothing behind. The steps share one seeded random source and one reference time, and pass data
 * on mostly through the tables: the daily results are summed from the settled trades, and the open
 * positions are read back from the executed ones. That is why trades must be written before state.
 */
#include "engine/sample_data.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/json.hpp"
#include "shared/models.hpp"
#include "shared/uuid.hpp"
#include "store/query.hpp"

namespace moonwake::engine::sample {

namespace {

// The two highs are in °F and bound the thresholds drawn in markets(): from five below winter_high
// to five above summer_high, so 34 to 89 for New York.
struct City {
  const char* key;
  const char* name;
  const char* code;  // in Kalshi series tickers
  double winter_high;
  double summer_high;
};

// The size is spelled out, so an array with fewer entries would still compile and end in null
// pointers, which markets() would then append to a std::string. Change the count together with the
// list.
constexpr std::array<City, 20> cities = {{
    {"nyc", "New York", "NY", 39, 84},        {"chi", "Chicago", "CHI", 31, 84},
    {"mia", "Miami", "MIA", 76, 91},          {"lax", "Los Angeles", "LAX", 68, 84},
    {"aus", "Austin", "AUS", 62, 97},         {"den", "Denver", "DEN", 45, 89},
    {"phl", "Philadelphia", "PHIL", 41, 87},  {"hou", "Houston", "HOU", 63, 94},
    {"sea", "Seattle", "SEA", 48, 78},        {"sfo", "San Francisco", "SFO", 57, 72},
    {"bos", "Boston", "BOS", 37, 82},         {"atl", "Atlanta", "ATL", 53, 90},
    {"dca", "Washington", "DC", 44, 89},      {"phx", "Phoenix", "PHX", 67, 106},
    {"las", "Las Vegas", "LV", 58, 104},      {"msp", "Minneapolis", "MSP", 23, 83},
    {"dal", "Dallas", "DAL", 57, 96},         {"nola", "New Orleans", "NOLA", 62, 91},
    {"okc", "Oklahoma City", "OKC", 49, 94},  {"det", "Detroit", "DET", 32, 83},
}};

// The word serves both as the stored category and as part of signal and trade tickers. The weight
// counts only in markets(); signals_and_trades() picks an entry by index and ignores it.
struct CategoryMix {
  const char* word;
  double weight;
};
// The weights add up to 1. If they fell short, the remainder would become category "other" in
// markets().
constexpr std::array<CategoryMix, 5> category_mix = {
    {{"weather", 0.40}, {"political", 0.15}, {"nhl", 0.15}, {"nba", 0.10}, {"mlb", 0.20}}};

// Shared by the baseball and basketball markets.
constexpr std::array<const char*, 12> teams = {"NYY", "BOS", "LAD", "SF", "CHC", "ATL",
                                               "HOU", "SEA", "NYM", "PHI", "TOR", "SD"};
constexpr std::array<const char*, 10> hockey = {"NYR", "BOS", "TOR", "MTL", "EDM", "COL", "VGK", "DAL", "FLA", "TB"};
constexpr std::array<const char*, 8> political_series = {"KXAPPROVE", "KXSCOTUS",  "KXSENATE", "KXSHUTDOWN",
                                                         "KXCABINET", "KXHOUSEVOTE", "KXPOLL", "KXEXECORDER"};

// The time of day is dropped, so closes on the same day get the same code; markets() appends its
// loop index to keep such tickers apart.
std::string date_code(Time t) {
  // 26DEC15: the form Kalshi tickers carry.
  static constexpr const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  // chrono months count from 1 and the table from 0, hence the minus one. The year keeps its last
  // two digits and the day is padded to two, so the code has a fixed width of seven characters.
  std::snprintf(buf, sizeof buf, "%02d%s%02u", static_cast<int>(ymd.year()) % 100,
                months[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()));
  return buf;
}

// Two decimals and no currency sign, so it also formats the percentages and points in the signal
// texts.
std::string money(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

}  // namespace

// Integer division throughout: 10,000 trades give 5,000 signals, 2,000 markets and 500 posts.
// Posts stay at 200 up to 4,000 trades, and fewer than five trades give no markets. history_days
// is left at its default.
Sizes proportional(int trades) {
  Sizes s;
  s.trades = trades;
  s.signals = trades / 2;
  s.markets = trades / 5;
  s.posts = std::max(200, trades / 20);
  return s;
}

// now_ is fixed for the whole fill, so ages drawn in different steps are measured from the same
// instant. Since the steps share rng_, an added or removed draw shifts the values drawn after it,
// even with the same seed.
Generator::Generator(std::uint64_t seed, Time now) : rng_(seed), now_(now) {}

// Fractions of a second are cut off. A positive argument lies in the past, and ago(0) is now_
// itself.
std::string Generator::ago(double seconds) const {
  return format_sql_datetime(now_ - std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

// Expects a store without this data: trade ids start at 1 and post ids at p0 on each call, with
// plain INSERTs. BEGIN IMMEDIATE takes SQLite's write lock at once, so a competing writer shows up
// here and not halfway through. If it fails there is no transaction to roll back.
Expected<Done, store::Error> Generator::fill(store::Connection& conn, const Sizes& sizes) {
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
  for (auto step : {&Generator::markets, &Generator::signals_and_trades, &Generator::posts}) {
    // The step's own error is what the caller gets; the outcome of ROLLBACK is dropped so that it
    // can't replace it.
    if (auto r = (this->*step)(conn, sizes); !r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
  }
  // A second loop because these steps take no sizes, so their member pointers have another type.
  // state() reads the trades written above.
  for (auto step : {&Generator::forecasts, &Generator::state}) {
    if (auto r = (this->*step)(conn); !r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
  }
  return conn.exec("COMMIT");
}

Expected<Done, store::Error> Generator::markets(store::Connection& conn, const Sizes& sizes) {
  for (int i = 0; i < sizes.markets; ++i) {
    double pick = uniform(0, 1);
    std::string category = "other";
    // Walks the weights by subtracting each one passed: a pick of 0.50 is not below 0.40, becomes
    // 0.10, and is below 0.15, so it is "political". Should rounding let a pick slip past the last
    // entry, "other" stays.
    for (const auto& c : category_mix) {
      if (pick < c.weight) {
        category = c.word;
        break;
      }
      pick -= c.weight;
    }
    bool closed = chance(0.3);
    // The offset is subtracted from now_, so a positive one is in the past: closed markets ended
    // between an hour and 60 days ago, open ones end between an hour and 30 days ahead.
    double close_offset = closed ? uniform(3600, 60 * 86400.0) : -uniform(3600, 30 * 86400.0);
    Time close = now_ - std::chrono::seconds(static_cast<std::int64_t>(close_offset));
    std::string series, ticker, title;
    if (category == "weather") {
      const City& c = cities[i % cities.size()];
      int threshold = integer(static_cast<int>(c.winter_high) - 5, static_cast<int>(c.summer_high) + 5);
      series = std::string("KXHIGH") + c.code;
      // City, day and threshold can repeat between markets; the index at the end keeps the ticker
      // unique.
      ticker = series + "-" + date_code(close) + "-B" + std::to_string(threshold) + "-" + std::to_string(i);
      title = std::string("Will the high temp in ") + c.name + " be above " + std::to_string(threshold) + "°F?";
    } else if (category == "political") {
      series = political_series[i % political_series.size()];
      ticker = series + "-" + date_code(close) + "-" + std::to_string(i);
      title = "Political market " + std::to_string(i) + ": resolves on " + format_sql_datetime(close).substr(0, 10);
    } else if (category == "mlb" || category == "nba") {
      const char* a = teams[i % teams.size()];
      // The shift of 5 in a list of 12 can't land on the same team: index 10 pairs TOR with entry
      // 15 % 12 = 3, SF. A new list length must not divide the shift.
      const char* b = teams[(i + 5) % teams.size()];
      series = category == "mlb" ? "KXMLBGAME" : "KXNBAGAME";
      ticker = series + "-" + date_code(close) + a + b + "-" + std::to_string(i);
      title = std::string(a) + " vs " + b + " winner";
    } else {
      // Also takes the "other" category, which has no branch of its own.
      const char* a = hockey[i % hockey.size()];
      const char* b = hockey[(i + 3) % hockey.size()];
      series = "KXNHLGAME";
      ticker = series + "-" + date_code(close) + a + b + "-" + std::to_string(i);
      title = std::string(a) + " at " + b + ": total goals over 5.5";
    }
    // Whole cents. The no price below is rounded again because 1 - yes can carry a floating-point
    // residue: 0.37 is stored with 0.63.
    double yes = std::round(uniform(0.03, 0.97) * 100) / 100;
    store::Bind volume = chance(0.05) ? store::Bind{nullptr} : store::Bind{std::int64_t{integer(0, 250000)}};
    // The result is null exactly while the market is open. About one volume in twenty is null too,
    // so readers meet that case in sample data.
    store::Bind result = closed ? store::Bind{std::string_view(chance(0.5) ? "yes" : "no")} : store::Bind{nullptr};
    std::string close_text = format_sql_datetime(close);
    std::string updated = ago(uniform(0, 3600));
    auto r = store::execute(conn,
                            "INSERT INTO markets (ticker, title, series_ticker, category, yes_price, no_price, volume, "
                            "open_interest, close_time, result, last_updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            {ticker, title, series, category, yes, std::round((1 - yes) * 100) / 100, volume,
                             std::int64_t{integer(0, 40000)}, close_text, result, updated});
    if (!r) return unexpected(r.error());
  }
  return Done{};
}

Expected<Done, store::Error> Generator::signals_and_trades(store::Connection& conn, const Sizes& sizes) {
  const double history = sizes.history_days * 86400.0;
  // Ids of the executed signals, kept so that the trades below can refer to rows that exist.
  std::vector<std::string> executed_signals;
  for (int i = 0; i < sizes.signals; ++i) {
    // A few recent ones keep the review screen busy; the rest spread over the history.
    bool recent = i < 12;
    // Recent signals are under two hours old and the others at least two hours, so the groups
    // don't overlap. With 12 signals or fewer all are recent, none is executed, and no trade gets
    // a signal id.
    double age = recent ? uniform(60, 7000) : uniform(7200, history);
    const auto& mix = category_mix[static_cast<std::size_t>(integer(0, category_mix.size() - 1))];
    std::string status;
    if (recent) {
      status = chance(0.8) ? "pending" : "approved";
    } else {
      double s = uniform(0, 1);
      // One draw split by cumulative bounds: 60% executed, 15% rejected, 25% expired.
      status = s < 0.6 ? "executed" : s < 0.75 ? "rejected" : "expired";
    }
    double price = std::round(uniform(0.08, 0.9) * 100) / 100;
    // The model is always above the price, so the edge is positive. The cap matters for high
    // prices: 0.90 plus 0.25 becomes 0.99, an edge of 0.09.
    double prob = std::min(0.99, price + uniform(0.02, 0.25));
    std::string id = Uuid::random_v4().to_string();
    if (status == "executed") executed_signals.push_back(id);
    std::string created = ago(age);
    std::string ticker = std::string("KX") + mix.word + "-" + std::to_string(i);
    std::string reasoning = "Model probability " + money(prob * 100) + "% against a market price of " +
                            money(price * 100) + "¢; edge " + money((prob - price) * 100) + " points.";
    auto r = store::execute(
        conn,
        "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
        "confidence, reasoning, suggested_contracts, suggested_price, status, created_at, resolved_at) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, ticker, "Signal market " + std::to_string(i), mix.word, chance(0.7) ? "yes" : "no", prob, price,
         prob - price, uniform(0.5, 0.95), reasoning, std::int64_t{integer(1, 25)}, price, status, created,
         status == "pending" ? store::Bind{nullptr} : store::Bind{std::string_view(created)}});
    if (!r) return unexpected(r.error());
  }

  for (int i = 1; i <= sizes.trades; ++i) {
    double age = uniform(60, history);
    const auto& mix = category_mix[static_cast<std::size_t>(integer(0, category_mix.size() - 1))];
    double price = std::round(uniform(0.1, 0.9) * 100) / 100;
    int count = integer(1, 30);
    double cost = std::round(price * count * 100) / 100;
    std::string status;
    store::Bind pnl = nullptr;
    store::Bind settled = nullptr;
    // Declared outside the branch because settled holds a view of it, which must still point at
    // live text when the row is inserted.
    std::string settled_text;
    double settle_after = uniform(1800, 2 * 86400.0);
    // A trade settles only if its settlement time is at least a minute past: one 7,200 s old that
    // settles after 3,600 s did so an hour ago. The 7% held back leave some old trades unsettled.
    if (age > settle_after + 60 && chance(0.93)) {
      status = "settled";
      // Winning slightly more often than the price implies earns about 4 cents a contract on
      // average, so the sample history tends upward.
      bool won = chance(price + 0.04);
      // Ten contracts at 0.40 cost 4.00: a win brings 6.00, a loss -4.00.
      pnl = won ? std::round((1 - price) * count * 100) / 100 : -cost;
      settled_text = ago(age - settle_after);
      settled = std::string_view(settled_text);
    } else {
      double s = uniform(0, 1);
      // 75% executed, 15% submitted, 6% canceled, 4% failed. state() turns the executed ones into
      // open positions.
      status = s < 0.75 ? "executed" : s < 0.9 ? "submitted" : s < 0.96 ? "canceled" : "failed";
    }
    store::Bind signal = nullptr;
    // Several trades may share a signal. The check for an empty list also guards the modulo below
    // against a zero divisor.
    if (!executed_signals.empty() && chance(0.6)) {
      signal = std::string_view(executed_signals[static_cast<std::size_t>(i) % executed_signals.size()]);
    }
    std::string ticker = std::string("KX") + mix.word + "-T" + std::to_string(i);
    std::string order = "ord_" + Uuid::random_v4().to_string().substr(0, 18);
    std::string created = ago(age);
    auto r = store::execute(conn,
                            "INSERT INTO trades (id, signal_id, ticker, category, side, count, price, cost, pnl, "
                            "status, kalshi_order_id, created_at, settled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?)",
                            {std::int64_t{i}, signal, ticker, mix.word, chance(0.7) ? "yes" : "no", std::int64_t{count},
                             price, cost, pnl, status, order, created, settled});
    if (!r) return unexpected(r.error());
  }
  // The engine's daily results, consistent with the settled trades.
  return conn.exec(
      "INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) SELECT date(settled_at), category, "
      "SUM(pnl > 0), SUM(pnl <= 0), ROUND(SUM(pnl), 2), COUNT(*) FROM trades WHERE status = 'settled' GROUP BY "
      "date(settled_at), category");
}

Expected<Done, store::Error> Generator::forecasts(store::Connection& conn) {
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now_)};
  double season = std::cos((static_cast<unsigned>(today.month()) - 7.5) / 12.0 * 2 * M_PI);  // 1 in July
  for (const auto& c : cities) {
    double normal = (c.winter_high + c.summer_high) / 2 - season * (c.summer_high - c.winter_high) / 2;
    // Yesterday to six days ahead, eight dates for each city.
    for (int d = -1; d <= 6; ++d) {
      Time day = now_ + std::chrono::days(d);
      std::string date = format_sql_datetime(day).substr(0, 10);
      double high = std::round((normal + uniform(-8, 8)) * 10) / 10;
      double spread = uniform(0.8, 3.5);
      std::string fetched = ago(uniform(300, 5400));
      auto f = store::execute(conn,
                              "INSERT INTO weather_forecasts (city_key, city_name, target_date, high_temp, low_temp, "
                              "source, fetched_at) VALUES (?, ?, ?, ?, ?, 'nws', ?)",
                              {c.key, c.name, date, high, high - uniform(8, 20), fetched});
      if (!f) return unexpected(f.error());
      // Skips only the ensemble; the forecast row for that day is already written.
      if (d == 6 && chance(0.5)) continue;  // the far end often has no ensemble yet
      auto e = store::execute(conn,
                              "INSERT INTO weather_ensembles (city_key, target_date, ensemble_mean, ensemble_std, "
                              "source_count) VALUES (?, ?, ?, ?, ?)",
                              {c.key, date, high + uniform(-1.5, 1.5), spread, std::int64_t{integer(2, 5)}});
      if (!e) return unexpected(e.error());
    }
  }
  return Done{};
}

Expected<Done, store::Error> Generator::posts(store::Connection& conn, const Sizes& sizes) {
  static constexpr std::array<const char*, 14> lines = {
      "The president signs an executive order on energy prices",
      "Supreme Court ruling expected on the tariff case this week",
      "Senate leaders say the legislation has the votes",
      "House speaker schedules a vote before the recess",
      "Government shutdown odds climb as talks stall over the debt ceiling",
      "New poll shows the swing state race within the margin",
      "Cabinet secretary testifies before the committee",
      "Attorney general announces a new task force",
      "Justices hear arguments in the election law dispute",
      "White House rejects the latest spending offer",
      "Primary ballot count continues into the night",
      "Impeachment articles introduced by two members",
      "Congress returns with a crowded calendar",
      "Markets shrug off the latest headlines from the capital",
  };
  static constexpr std::array<const char*, 6> authors = {"Capitol Desk", "Beltway Brief", "Hill Watch",
                                                         "Poll Tracker", "Court Notes", "Wire Service"};
  for (int i = 0; i < sizes.posts; ++i) {
    // 60% of the posts fall within the last day, the rest between one and seven days back.
    double age = chance(0.6) ? uniform(60, 86000) : uniform(86400, 7 * 86400.0);
    // Unprocessed posts carry null scores, so the flag and the two score columns must be set from
    // the same draw.
    bool processed = chance(0.92);
    store::Bind author = chance(0.1) ? store::Bind{nullptr} : store::Bind{std::string_view(authors[i % authors.size()])};
    std::string handle = std::string("@") + authors[(i + 1) % authors.size()];
    std::string created = ago(age);
    auto r = store::execute(conn,
                            "INSERT INTO political_posts (post_id, content, author_name, author_handle, "
                            "sentiment_score, impact_score, created_at, processed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                            {"p" + std::to_string(i), lines[static_cast<std::size_t>(integer(0, lines.size() - 1))],
                             author, handle,
                             processed ? store::Bind{uniform(-1, 1)} : store::Bind{nullptr},
                             processed ? store::Bind{uniform(0, 3)} : store::Bind{nullptr},
                             created, std::int64_t{processed ? 1 : 0}});
    if (!r) return unexpected(r.error());
  }
  return Done{};
}

Expected<Done, store::Error> Generator::state(store::Connection& conn) {
  // Open positions from the unsettled executed trades, exposures in cents as the exchange reports them.
  auto open = store::query<std::pair<std::string, std::int64_t>>(
      conn,
      "SELECT ticker, CAST(ROUND(cost * 100) AS INTEGER) * (CASE side WHEN 'yes' THEN 1 ELSE -1 END) FROM trades "
      "WHERE status = 'executed' ORDER BY created_at DESC LIMIT 12",
      {}, [](const store::Row& r) { return std::make_pair(r.text(0), r.int64(1)); });
  if (!open) return unexpected(open.error());
  std::string positions;
  // The writer fills positions in place, so the array must be closed before the text is copied
  // into values below.
  json::Writer w(positions);
  w.begin_array();
  for (const auto& [ticker, exposure] : *open) {
    w.begin_object();
    w.field("ticker", ticker);
    // Moves the exposure a little off its cost, as a changed market value would: -420 with a draw
    // of 30 becomes -450, while total_traded stays 420.
    w.field("market_exposure", exposure + (exposure > 0 ? 1 : -1) * integer(-20, 60));
    w.field("total_traded", exposure < 0 ? -exposure : exposure);
    w.field("resting_orders_count", 0);
    w.end_object();
  }
  w.end_array();

  const std::pair<std::string, std::string> values[] = {
      {"balance", money(uniform(800, 2400))},
      {"positions", positions},
      {"weather_last_run", ago(uniform(60, 900))},
      {"political_last_run", ago(uniform(60, 1800))},
      {"mlb_last_run", ago(uniform(60, 3600))},
      {"kalshi_private_key_path", "~/.moonwake/kalshi_private_key.pem"},
  };
  for (const auto& [key, value] : values) {
    // REPLACE lets a key that is already in the table take the sample value where a plain INSERT
    // could fail on it.
    auto r = store::execute(conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES (?, ?, ?)",
                            {key, value, ago(0)});
    if (!r) return unexpected(r.error());
  }
  return Done{};
}

}  // namespace moonwake::engine::sample
