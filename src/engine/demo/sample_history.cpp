/*
 * Fills a store with invented trading history: markets, signals, trades, posts, baseball and, on
 * request, weather. Generator::fill runs the steps in one transaction, so a failing step leaves
 * nothing behind. Their order matters, since trades copy from executed signals, and the daily
 * results and the balance are summed from the trades. The steps share one random generator, so
 * adding or removing a draw shifts the values that follow it. Times are counted from now_, and
 * temperatures come from one seasonal curve per city, which keeps forecasts, observations and
 * climatology in agreement.
 */
#include "engine/demo/sample_history.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/json.hpp"
#include "shared/models.hpp"
#include "shared/uuid.hpp"
#include "store/query.hpp"

namespace moonwake::engine::sample {

namespace {

// The two highs, in °F, are the lowest and highest points of the yearly curve that normal_high
// draws.
struct City {
  const char* key;
  const char* name;
  const char* code;  // in Kalshi series tickers
  double winter_high;
  double summer_high;
};

// The order carries meaning: markets picks a city by row number, noaa builds the station id from
// the index, and weather_analysis reports the last city as failed.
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

struct CategoryMix {
  const char* word;
  double weight;
};
// The weights add up to 1, which the walk in markets relies on. Signals and trades use only the
// words and pick among them evenly.
constexpr std::array<CategoryMix, 5> category_mix = {
    {{"weather", 0.40}, {"political", 0.15}, {"nhl", 0.15}, {"nba", 0.10}, {"mlb", 0.20}}};

// Serves both the baseball and the basketball markets.
constexpr std::array<const char*, 12> teams = {"NYY", "BOS", "LAD", "SF", "CHC", "ATL",
                                               "HOU", "SEA", "NYM", "PHI", "TOR", "SD"};
constexpr std::array<const char*, 10> hockey = {"NYR", "BOS", "TOR", "MTL", "EDM", "COL", "VGK", "DAL", "FLA", "TB"};
constexpr std::array<const char*, 8> political_series = {"KXAPPROVE", "KXSCOTUS",  "KXSENATE", "KXSHUTDOWN",
                                                         "KXCABINET", "KXHOUSEVOTE", "KXPOLL", "KXEXECORDER"};

// Uses the UTC calendar day of t. The month is 1 to 12, hence the 1 taken off for the table, and
// both year and day are padded to two digits so that the code has a fixed width of seven
// characters.
std::string date_code(Time t) {
  // 26DEC15: the form Kalshi tickers carry.
  static constexpr const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%s%02u", static_cast<int>(ymd.year()) % 100,
                months[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()));
  return buf;
}

// The climatological mean high of a city on a day of the year (0 = 1 January): a cosine between
// the city's winter and summer highs, warmest in late July.
double normal_high(const City& c, int day_of_year) {
  // Day 205 gives a cosine of 1 and so the summer high; day 22, half a period earlier, gives -1
  // and the winter high. For New York the middle is 61.5 and the swing 22.5, hence 84 and 39. The
  // cosine repeats, so a day below 0 or past 365, which forecasts can pass near New Year, still
  // works.
  double phase = std::cos((day_of_year - 205) / 366.0 * 2 * M_PI);
  return (c.winter_high + c.summer_high) / 2 + phase * (c.summer_high - c.winter_high) / 2;
}

struct Team {
  int id;
  const char* abbreviation;
  const char* name;
};
// baseball pairs neighbours into games, the even index away and the odd one at home, so the twelve
// entries make six games without a team playing twice.
constexpr std::array<Team, 12> mlb_teams = {{{147, "NYY", "New York Yankees"},
                                             {111, "BOS", "Boston Red Sox"},
                                             {119, "LAD", "Los Angeles Dodgers"},
                                             {137, "SF", "San Francisco Giants"},
                                             {112, "CHC", "Chicago Cubs"},
                                             {144, "ATL", "Atlanta Braves"},
                                             {117, "HOU", "Houston Astros"},
                                             {136, "SEA", "Seattle Mariners"},
                                             {121, "NYM", "New York Mets"},
                                             {143, "PHI", "Philadelphia Phillies"},
                                             {141, "TOR", "Toronto Blue Jays"},
                                             {135, "SD", "San Diego Padres"}}};

constexpr std::array<const char*, 16> surnames = {"Alvarez", "Bishop", "Castillo", "Duran",  "Estrada", "Finch",
                                                  "Gallen",  "Hader",  "Iglesias", "Jansen", "Kimbrel", "Leiter",
                                                  "Munoz",   "Nola",   "Ottavino", "Pressly"};

// Two decimals without a currency sign, which is why percentages, cents and temperatures in the
// texts go through it too.
std::string money(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

}  // namespace

// Scales the history to a number of trades and leaves the other sizes at their defaults. 1,000
// trades give 500 signals, 200 markets and 200 posts; the floor of 200 posts holds until 4,000
// trades. The divisions drop remainders, so a very small count can give no signals or markets at
// all.
Sizes proportional(int trades) {
  Sizes s;
  s.trades = trades;
  s.signals = trades / 2;
  s.markets = trades / 5;
  s.posts = std::max(200, trades / 20);
  return s;
}

Generator::Generator(std::uint64_t seed, Time now) : rng_(seed), now_(now) {}

std::string Generator::ago(double seconds) const {
  // The cast drops fractions of a second, so ago(59.9) is 59 seconds before now_.
  return format_sql_datetime(now_ - std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

// Runs the steps inside one transaction and rolls back at the first error, which it returns. BEGIN
// IMMEDIATE takes SQLite's write lock up front, so a competing writer is noticed before any row is
// made. The caller must not have a transaction open on this connection, since SQLite does not nest
// them.
Expected<Done, store::Error> Generator::fill(store::Connection& conn, const Sizes& sizes) {
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
  // These three steps take the sizes, so their member pointers have another type than those of the
  // second loop.
  for (auto step : {&Generator::markets, &Generator::signals_and_trades, &Generator::posts}) {
    if (auto r = (this->*step)(conn, sizes); !r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
  }
  // state has to come after signals_and_trades, because it adds up the settled trades.
  for (auto step : {&Generator::forecasts, &Generator::noaa, &Generator::baseball, &Generator::weather_analysis,
                    &Generator::state}) {
    bool weather = step == &Generator::forecasts || step == &Generator::noaa || step == &Generator::weather_analysis;
    // A skipped step makes no random draws either, so the same seed gives baseball and state other
    // values with weather than without.
    if (weather && !sizes.weather) continue;
    if (auto r = (this->*step)(conn); !r) {
      (void)conn.exec("ROLLBACK");
      return r;
    }
  }
  return conn.exec("COMMIT");
}

// Each row draws a category, then a closing time, then a ticker and title in the shape of that
// category. The row number ends every ticker, which keeps two rows with the same series and date
// apart.
Expected<Done, store::Error> Generator::markets(store::Connection& conn, const Sizes& sizes) {
  for (int i = 0; i < sizes.markets; ++i) {
    double pick = uniform(0, 1);
    // Stays only if rounding carries the pick past the last weight; the final branch below then
    // makes it a hockey market.
    std::string category = "other";
    // Takes each weight off the pick until the rest fits. A pick of 0.62 loses 0.40 for weather
    // and 0.15 for political, and the remaining 0.07 is under 0.15, so the market is nhl.
    for (const auto& c : category_mix) {
      if (pick < c.weight) {
        category = c.word;
        break;
      }
      pick -= c.weight;
    }
    bool closed = chance(0.3);
    // The offset is subtracted from now_, so a closed market gets a positive one, an hour to 60
    // days ago, and an open market a negative one, an hour to 30 days ahead.
    double close_offset = closed ? uniform(3600, 60 * 86400.0) : -uniform(3600, 30 * 86400.0);
    Time close = now_ - std::chrono::seconds(static_cast<std::int64_t>(close_offset));
    std::string series, ticker, title;
    if (category == "weather") {
      const City& c = cities[i % cities.size()];
      // From 5 degrees below the winter high to 5 above the summer high: 34 to 89 for New York.
      int threshold = integer(static_cast<int>(c.winter_high) - 5, static_cast<int>(c.summer_high) + 5);
      series = std::string("KXHIGH") + c.code;
      ticker = series + "-" + date_code(close) + "-B" + std::to_string(threshold) + "-" + std::to_string(i);
      title = std::string("Will the high temp in ") + c.name + " be above " + std::to_string(threshold) + "°F?";
    } else if (category == "political") {
      series = political_series[i % political_series.size()];
      ticker = series + "-" + date_code(close) + "-" + std::to_string(i);
      title = "Political market " + std::to_string(i) + ": resolves on " + format_sql_date(close);
    } else if (category == "mlb" || category == "nba") {
      const char* a = teams[i % teams.size()];
      // Five places on in a list of twelve is never the same team.
      const char* b = teams[(i + 5) % teams.size()];
      series = category == "mlb" ? "KXMLBGAME" : "KXNBAGAME";
      ticker = series + "-" + date_code(close) + a + b + "-" + std::to_string(i);
      title = std::string(a) + " vs " + b + " winner";
    } else {
      const char* a = hockey[i % hockey.size()];
      // Likewise, three places on in a list of ten always names another team.
      const char* b = hockey[(i + 3) % hockey.size()];
      series = "KXNHLGAME";
      ticker = series + "-" + date_code(close) + a + b + "-" + std::to_string(i);
      title = std::string(a) + " at " + b + ": total goals over 5.5";
    }
    // Prices are dollars in whole cents, and the no price is rounded again below so that the pair
    // adds up to one dollar without floating-point residue.
    double yes = std::round(uniform(0.03, 0.97) * 100) / 100;
    // About one market in twenty has no volume, so readers of the table meet the null case.
    store::Bind volume = chance(0.05) ? store::Bind{nullptr} : store::Bind{std::int64_t{integer(0, 250000)}};
    // A closed market has a result and an open one has null, in step with close_time.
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

// Makes the signals first and remembers the executed ones, then makes the trades, many of which
// copy their market, side and price from such a signal. Last, it groups the settled trades by
// settlement date and category into daily_stats, so those rows must be complete by then.
Expected<Done, store::Error> Generator::signals_and_trades(store::Connection& conn, const Sizes& sizes) {
  const double history = sizes.history_days * 86400.0;
  // An executed signal's market, side and price: the trades it made are of that market.
  struct Executed {
    std::string id;
    std::string ticker;
    std::string category;
    std::string side;
    double price = 0;
    double age = 0;
  };
  std::vector<Executed> executed_signals;
  for (int i = 0; i < sizes.signals; ++i) {
    // A few recent ones keep the review screen busy; the rest spread over the history.
    bool recent = i < 12;
    // Recent signals are under two hours old (7,000 seconds at most) and the others at least two
    // hours, so the first twelve are also the newest. The history must therefore be longer than
    // 7,200 seconds.
    double age = recent ? uniform(60, 7000) : uniform(7200, history);
    // The recent ones cover every category, so each screen has signals in play.
    const auto& mix = category_mix[recent ? static_cast<std::size_t>(i) % category_mix.size()
                                          : static_cast<std::size_t>(integer(0, category_mix.size() - 1))];
    std::string status;
    if (recent) {
      status = chance(0.8) ? "pending" : "approved";
    } else {
      double s = uniform(0, 1);
      // One draw decides between three outcomes: 60% executed, 15% rejected and 25% expired.
      status = s < 0.6 ? "executed" : s < 0.75 ? "rejected" : "expired";
    }
    double price = std::round(uniform(0.08, 0.9) * 100) / 100;
    // The price is at most 0.90, so even with the cap at 0.99 the edge never falls below 0.02.
    double prob = std::min(0.99, price + uniform(0.02, 0.25));
    std::string id = Uuid::random_v4().to_string();
    std::string side = chance(0.7) ? "yes" : "no";
    std::string created = ago(age);
    // These tickers, such as KXweather-17, are built apart from those in the markets table and
    // match no row there.
    std::string ticker = std::string("KX") + mix.word + "-" + std::to_string(i);
    if (status == "executed") executed_signals.push_back({id, ticker, mix.word, side, price, age});
    // With a price of 0.40 and a probability of 0.52 this reads 52.00% against 40.00¢, edge 12.00
    // points.
    std::string reasoning = "Model probability " + money(prob * 100) + "% against a market price of " +
                            money(price * 100) + "¢; edge " + money((prob - price) * 100) + " points.";
    // A pending signal has no resolved_at; for the other statuses it equals created_at.
    auto r = store::execute(
        conn,
        "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
        "confidence, reasoning, suggested_contracts, suggested_price, status, created_at, resolved_at) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, ticker, "Signal market " + std::to_string(i), mix.word, side, prob, price, prob - price,
         uniform(0.5, 0.95), reasoning, std::int64_t{integer(1, 25)}, price, status, created,
         status == "pending" ? store::Bind{nullptr} : store::Bind{std::string_view(created)}});
    if (!r) return unexpected(r.error());
  }

  // Every sample trade is done with: settled with its result, or canceled or failed with nothing
  // filled. None is still open, since no exchange holds the sample markets: the engine's own
  // trades are the only open ones, and the paper account holds each of them.
  for (int i = 1; i <= sizes.trades; ++i) {
    const Executed* from = nullptr;
    // About 60% of the trades follow a signal. The index wraps round, so with more trades than
    // executed signals one signal can have several trades. Without executed signals every trade
    // stands alone.
    if (!executed_signals.empty() && chance(0.6)) {
      from = &executed_signals[static_cast<std::size_t>(i) % executed_signals.size()];
    }
    // Drawn for every trade but used only when no signal supplies the category.
    const auto& mix = category_mix[static_cast<std::size_t>(integer(0, category_mix.size() - 1))];
    // A trade that follows a signal is created within a minute after it. Executed signals are at
    // least 7,200 seconds old, so the floor of 60 does not move them.
    double age = from ? std::max(60.0, from->age - uniform(0, 60)) : uniform(60, history);
    std::string ticker = from ? from->ticker : std::string("KX") + mix.word + "-T" + std::to_string(i);
    std::string category = from ? from->category : mix.word;
    std::string side = from ? from->side : (chance(0.7) ? "yes" : "no");
    double price = from ? from->price : std::round(uniform(0.1, 0.9) * 100) / 100;
    int count = integer(1, 30);
    double cost = std::round(price * count * 100) / 100;
    std::string status;
    store::Bind pnl = nullptr;
    store::Bind settled = nullptr;
    // Declared outside the branch because settled is set from a view of this text and is still
    // needed by the insert.
    std::string settled_text;
    // Settlement comes half an hour to two days after the trade, cut short so that it is at least
    // 30 seconds in the past. A trade an hour old that draws a full day settles after 3,570
    // seconds.
    double settle_after = std::min(age - 30, uniform(1800, 2 * 86400.0));
    if (chance(0.95)) {
      status = "settled";
      // Winning 4 points more often than the price implies gives the history a small average
      // profit. At 0.40 the chance is 44%, which is worth 0.44 × 0.60 - 0.56 × 0.40 = 0.04 dollars
      // a contract.
      bool won = chance(price + 0.04);
      // A winning contract pays one dollar. Ten contracts at 0.40 cost 4.00, so they gain 6.00 or
      // lose the 4.00.
      pnl = won ? std::round((1 - price) * count * 100) / 100 : -cost;
      settled_text = ago(std::max(0.0, age - settle_after));
      settled = std::string_view(settled_text);
    } else {
      status = chance(0.6) ? "canceled" : "failed";
      // Nothing was filled, so nothing was spent. pnl and settled_at stay null, and the status
      // keeps the row out of daily_stats and the balance.
      cost = 0;
    }
    store::Bind signal = from ? store::Bind{std::string_view(from->id)} : store::Bind{nullptr};
    std::string order = Uuid::random_v4().to_string();
    std::string created = ago(age);
    auto r = store::execute(conn,
                            "INSERT INTO trades (id, signal_id, ticker, category, side, count, price, cost, pnl, "
                            "status, kalshi_order_id, created_at, settled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?)",
                            {std::int64_t{i}, signal, ticker, category, side, std::int64_t{count}, price, cost, pnl,
                             status, order, created, settled});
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
  // Counts from 0 on 1 January, as normal_high expects.
  int doy = static_cast<int>((std::chrono::sys_days{today} - std::chrono::sys_days{today.year() / 1 / 1}).count());
  for (const auto& c : cities) {
    // Eight days for each city, from yesterday to six days ahead.
    for (int d = -1; d <= 6; ++d) {
      Time day = now_ + std::chrono::days(d);
      std::string date = format_sql_date(day);
      // Up to 8 degrees either side of the seasonal normal, kept to one decimal. The low and the
      // ensemble mean below are derived from this high, so the rows for one day agree with each
      // other.
      double high = std::round((normal_high(c, doy + d) + uniform(-8, 8)) * 10) / 10;
      double spread = uniform(0.8, 3.5);
      std::string fetched = ago(uniform(300, 5400));
      auto f = store::execute(conn,
                              "INSERT INTO weather_forecasts (city_key, city_name, target_date, high_temp, low_temp, "
                              "source, fetched_at) VALUES (?, ?, ?, ?, ?, 'nws', ?)",
                              {c.key, c.name, date, high, std::round((high - uniform(8, 20)) * 10) / 10, fetched});
      if (!f) return unexpected(f.error());
      // The forecast row is already written at this point; only the ensemble is left out.
      if (d == 6 && chance(0.5)) continue;  // the far end often has no ensemble yet
      auto e = store::execute(conn,
                              "INSERT INTO weather_ensembles (city_key, target_date, ensemble_mean, ensemble_std, "
                              "source_count) VALUES (?, ?, ?, ?, ?)",
                              {c.key, date, std::round((high + uniform(-1.5, 1.5)) * 10) / 10, std::round(spread * 100) / 100,
                               std::int64_t{integer(2, 5)}});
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
    // 60% of the posts fall within the last day and the rest between one and seven days ago, so
    // views of recent posts are well filled.
    double age = chance(0.6) ? uniform(60, 86000) : uniform(86400, 7 * 86400.0);
    // An unprocessed post has null scores and processed = 0; a processed one has both scores.
    bool processed = chance(0.92);
    // One post in ten has no author name, while the handle is present on every row.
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

Expected<Done, store::Error> Generator::noaa(store::Connection& conn) {
  // Two years of daily highs per city, the climatology of every calendar day, one station each.
  const int years = 2;
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now_)};
  // The loop below stops before today, so it writes exactly 730 days, the same number the
  // ingestion log states as total_records.
  std::chrono::sys_days first = std::chrono::sys_days{today} - std::chrono::days(365 * years);
  for (std::size_t ci = 0; ci < cities.size(); ++ci) {
    const City& c = cities[ci];
    for (std::chrono::sys_days d = first; d < std::chrono::sys_days{today}; d += std::chrono::days(1)) {
      std::chrono::year_month_day ymd{d};
      int doy = static_cast<int>((d - std::chrono::sys_days{ymd.year() / 1 / 1}).count());
      double high = std::round((normal_high(c, doy) + uniform(-9, 9)) * 10) / 10;
      std::string date = format_sql_date(Time{d});
      // The station id comes from the city's index, USW00014700 for the first city, and must be
      // built the same way in the ingestion log below.
      auto r = store::execute(conn,
                              "INSERT INTO noaa_daily_obs (city_key, obs_date, high_f, low_f, station_id) VALUES "
                              "(?, ?, ?, ?, ?)",
                              {c.key, date, high, high - uniform(10, 22), std::string("USW000") + std::to_string(14700 + ci)});
      if (!r) return unexpected(r.error());
    }
    for (int doy = 0; doy < 366; ++doy) {
      // 2024 is a leap year: its days name every calendar day, 29 February included.
      Time day = Time{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::days(doy)};
      // Characters 5 to 9 of a date such as 2024-02-29 are the month and day, 02-29.
      std::string month_day = format_sql_datetime(day).substr(5, 5);
      double mean = normal_high(c, doy);
      // Cities with strong seasons vary more from day to day: Miami's range of 15 degrees adds
      // 1.25 to the base of 4, while Minneapolis's 60 adds 5.
      double spread = 4 + (c.summer_high - c.winter_high) / 12 + uniform(-0.5, 0.5);
      // The columns treat the highs as normally distributed: 1.28 deviations either side of the
      // mean are the 10th and 90th percentiles, and 2.3 stand for the extremes. 29 February gets 7
      // samples instead of 30, as it comes about one year in four.
      auto r = store::execute(
          conn,
          "INSERT INTO noaa_climatology (city_key, month_day, avg_high_f, std_high_f, min_high_f, max_high_f, "
          "sample_count, p10_high_f, p90_high_f, avg_low_f) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {c.key, month_day, std::round(mean * 10) / 10, std::round(spread * 100) / 100,
           std::round((mean - 2.3 * spread) * 10) / 10, std::round((mean + 2.3 * spread) * 10) / 10,
           std::int64_t{month_day == "02-29" ? 7 : 30}, std::round((mean - 1.28 * spread) * 10) / 10,
           std::round((mean + 1.28 * spread) * 10) / 10, std::round((mean - 15) * 10) / 10});
      if (!r) return unexpected(r.error());
    }
    std::string first_date = format_sql_date(Time{first});
    // Yesterday, cut to its date part, which is the last day the loop above wrote.
    std::string last_date = ago(86400).substr(0, 10);
    auto r = store::execute(conn,
                            "INSERT INTO noaa_ingestion_log (station_id, city_key, first_date, last_date, "
                            "total_records, status, error_message) VALUES (?, ?, ?, ?, ?, 'complete', NULL)",
                            {std::string("USW000") + std::to_string(14700 + ci), c.key, first_date, last_date,
                             std::int64_t{365 * years}});
    if (!r) return unexpected(r.error());
  }
  return Done{};
}

// Writes the teams, today's six games, five pending player signals and two weeks of reliever
// appearances. The parts hang together by index into mlb_teams, so reordering that table changes
// who plays whom and which team a prop is for.
Expected<Done, store::Error> Generator::baseball(store::Connection& conn) {
  for (const auto& t : mlb_teams) {
    auto r = store::execute(conn, "INSERT INTO mlb_teams (team_id, name, abbreviation) VALUES (?, ?, ?)",
                            {std::int64_t{t.id}, t.name, t.abbreviation});
    if (!r) return unexpected(r.error());
  }
  std::string today = format_sql_date(now_);
  static constexpr const char* venues[] = {"Yankee Stadium", "Dodger Stadium", "Wrigley Field",
                                           "Minute Maid Park", "Citi Field", "Rogers Centre"};
  for (int g = 0; g < 6; ++g) {
    const Team& away = mlb_teams[static_cast<std::size_t>(2 * g)];
    const Team& home = mlb_teams[static_cast<std::size_t>(2 * g + 1)];
    // The first two games are under way and have scores; the others are scheduled with null
    // scores.
    bool started = g < 2;
    // Start times run hourly from 17:05 to 22:05. The starter ids begin at 600000, clear of the
    // reliever ids further down, which begin at 500000.
    auto r = store::execute(
        conn,
        "INSERT INTO mlb_games (game_pk, game_date, status, away_team_id, home_team_id, away_score, home_score, "
        "venue_name, away_starter_id, home_starter_id, game_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {std::int64_t{746000 + g}, today, started ? "In Progress" : "Scheduled", std::int64_t{away.id},
         std::int64_t{home.id}, started ? store::Bind{std::int64_t{integer(0, 6)}} : store::Bind{nullptr},
         started ? store::Bind{std::int64_t{integer(0, 6)}} : store::Bind{nullptr}, venues[g],
         std::int64_t{600000 + 2 * g}, std::int64_t{600001 + 2 * g},
         std::to_string(17 + g) + ":05"});
    if (!r) return unexpected(r.error());
  }
  // Today's player props, one of each kind the scanner trades, each on a team playing today: the
  // ticker names the team and the kind, a reliever's reasoning begins with "RP ".
  struct Prop {
    const char* series;
    const char* rest;
    const char* title;
    const char* reasoning;
  };
  static constexpr Prop props[] = {
      {"KXMLBHITS", "-1", "1+ hits", "Hit safely in 9 of the last 10 games against right-handed starters."},
      {"KXMLBRBI", "-1", "1+ RBI", "Bats cleanup against a starter allowing 1.6 runners on base an inning."},
      {"KXMLBTB", "-2", "2+ total bases", "Extra-base rate of 11% over the last 14 days in a hitter-friendly park."},
      {"KXMLBKS", "-K-6", "6+ strikeouts", "Starter averages 7.1 strikeouts a start against a 26% strikeout lineup."},
      {"KXMLBKS", "-K-2", "2+ strikeouts", "RP with two days of rest; high-leverage role against the bottom of the order."},
  };
  for (std::size_t k = 0; k < std::size(props); ++k) {
    // Even indexes are the away teams, so the five props fall in five different games. The table
    // has twelve teams, so a seventh prop would read past its end.
    const Team& team = mlb_teams[2 * k];
    // Steps of three through the sixteen surnames give the five props different players, the first
    // being Alvarez and the second Duran.
    std::string surname = surnames[(k * 3) % surnames.size()];
    std::string upper = surname;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    double price = std::round(uniform(0.2, 0.7) * 100) / 100;
    double prob = std::min(0.95, price + uniform(0.06, 0.2));
    auto r = store::execute(
        conn,
        "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
        "confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES "
        "(?, ?, ?, 'mlb', 'yes', ?, ?, ?, ?, ?, ?, ?, 'pending', ?)",
        {Uuid::random_v4().to_string(),
         std::string(props[k].series) + "-" + date_code(now_) + "-" + team.abbreviation + upper + props[k].rest,
         surname + " (" + team.abbreviation + ") " + props[k].title, prob, price, prob - price, uniform(0.55, 0.9),
         std::string(props[k].reasoning), std::int64_t{integer(2, 15)}, price, ago(uniform(120, 5400))});
    if (!r) return unexpected(r.error());
  }
  // Seven relievers a team, each with a few appearances over the last two weeks.
  for (std::size_t ti = 0; ti < mlb_teams.size(); ++ti) {
    for (int p = 0; p < 7; ++p) {
      // Ten ids are set aside for each team and seven used, so they cannot overlap: the third
      // pitcher of the fourth team is 500032.
      std::int64_t player = 500000 + static_cast<std::int64_t>(ti) * 10 + p;
      // That same pitcher becomes F. Hader: A plus 5, and surname 23 modulo 16 = 7. Seven
      // consecutive surnames out of sixteen are all different within a team.
      std::string name = std::string(1, static_cast<char>('A' + (p + ti) % 26)) + ". " +
                         surnames[(ti * 7 + static_cast<std::size_t>(p)) % surnames.size()];
      for (int day = 0; day <= 14; ++day) {
        // The first two relievers of each team pitch on about 45% of the days and the others on
        // 25%, so workloads differ visibly.
        if (!chance(p < 2 ? 0.45 : 0.25)) continue;
        // Innings are derived from this at 15 pitches each and rounded to thirds, since an inning
        // has three outs: 20 pitches give 1.33 innings.
        int pitches = integer(8, 32);
        // game_pk is null because these past days have no rows in mlb_games.
        auto r = store::execute(
            conn,
            "INSERT INTO mlb_bullpen_appearances (player_id, pitcher_name, team_id, game_pk, game_date, "
            "pitches_thrown, strikeouts, innings_pitched) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {player, name, std::int64_t{mlb_teams[ti].id}, nullptr, ago(day * 86400.0).substr(0, 10),
             std::int64_t{pitches}, std::int64_t{integer(0, 3)}, std::round(pitches / 15.0 * 3) / 3});
        if (!r) return unexpected(r.error());
      }
    }
  }
  return Done{};
}

// Builds two JSON documents and stores them in engine_state under their keys. The totals are
// counted while the cities are written, so they can only follow the cities array.
Expected<Done, store::Error> Generator::weather_analysis(store::Connection& conn) {
  // The latest scan as the engine describes it: every city's forecast sources and every market's
  // decision, one of each kind at least.
  static constexpr const char* skips[] = {"SkipNoThreshold", "SkipNoPrice",      "SkipPriceBand", "SkipLowVolume",
                                          "SkipNoEdge",      "SkipEdgeTooSmall", "SkipMaxSignals"};
  std::string out;
  json::Writer w(out);
  // kind keeps counting across cities. With five markets a city, a counter that restarted each
  // time would never reach the last reasons in skips.
  int scanned = 0, signals = 0, skipped = 0, kind = 0;
  w.begin_object();
  w.field("scanned_at", format_rfc3339(now_ - std::chrono::seconds(integer(60, 600))));
  w.key("cities");
  w.begin_array();
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now_)};
  int doy = static_cast<int>((std::chrono::sys_days{today} - std::chrono::sys_days{today.year() / 1 / 1}).count());
  for (std::size_t ci = 0; ci < cities.size(); ++ci) {
    const City& c = cities[ci];
    w.begin_object();
    w.field("key", c.key);
    w.field("name", c.name);
    // The last city shows the failure case: an error, no forecast and an empty market list. Its
    // object has to be closed here because continue passes over the closing call at the end of the
    // loop.
    if (ci == cities.size() - 1) {
      w.field("error", "Forecast service timed out after 3 attempts");
      w.field("signals_generated", 0);
      w.field("markets", std::vector<int>{});
      w.end_object();
      continue;
    }
    double normal = normal_high(c, doy);
    double mean = std::round((normal + uniform(-6, 6)) * 10) / 10;
    w.key("forecast");
    w.begin_object();
    w.field("ensemble_mean", mean);
    w.field("ensemble_std", std::round(uniform(1, 3.5) * 100) / 100);
    w.field("source_count", 4);
    w.key("sources");
    w.begin_array();
    // The weights add up to 1. The historical source reports the seasonal normal itself, while the
    // others scatter within 2 degrees of the ensemble mean.
    const std::pair<const char*, double> sources[] = {
        {"NWS", 0.35}, {"Open-Meteo GFS", 0.25}, {"Open-Meteo ECMWF", 0.25}, {"NOAA-Historical", 0.15}};
    for (const auto& [name, weight] : sources) {
      w.begin_object();
      w.field("name", name);
      double high = std::string_view(name) == "NOAA-Historical" ? std::round(normal * 10) / 10
                                                                 : std::round((mean + uniform(-2, 2)) * 10) / 10;
      w.field("high_temp", high);
      w.field("weight", weight);
      w.end_object();
    }
    w.end_array();
    w.end_object();
    w.key("markets");
    w.begin_array();
    int city_signals = 0;
    for (int m = 0; m < 5; ++m) {
      // Five thresholds two degrees apart, centred on the rounded mean: 71.6 gives 68, 70, 72, 74
      // and 76.
      int threshold = static_cast<int>(std::round(mean)) + (m - 2) * 2;
      // Gives every city one or two signals: the first city gets markets 0 and 4, the second only
      // market 3.
      bool is_signal = (m + static_cast<int>(ci)) % 4 == 0;
      const char* decision = is_signal ? "Signal" : skips[kind++ % 7];
      // The view makes the comparisons below compare characters; comparing the pointers would not.
      std::string_view d = decision;
      double price = std::round(uniform(0.08, 0.92) * 100) / 100;
      // A signal sits 10 to 25 points above the price before the clamp, while a skipped market
      // stays between 10 below and 8 above.
      double prob = std::clamp(price + (is_signal ? uniform(0.1, 0.25) : uniform(-0.1, 0.08)), 0.01, 0.99);
      w.begin_object();
      w.field("ticker", std::string("KXHIGH") + c.code + "-" + date_code(now_) + "-B" + std::to_string(threshold));
      if (d == "SkipNoThreshold") {
        w.field("threshold", std::nullopt);
      } else {
        w.field("threshold", threshold);
      }
      if (d == "SkipNoPrice") {
        w.field("market_price", std::nullopt);
      } else {
        w.field("market_price", price);
      }
      // The volume bears out the decision: at most 40 when skipped for low volume, at least 300
      // otherwise.
      w.field("volume", d == "SkipLowVolume" ? integer(0, 40) : integer(300, 40000));
      // Without a threshold or a price there is nothing to estimate, so probability and edge are
      // written as null together.
      bool priced = d != "SkipNoPrice" && d != "SkipNoThreshold";
      w.field("our_prob", priced ? std::optional<double>(std::round(prob * 1000) / 1000) : std::nullopt);
      w.field("edge", priced ? std::optional<double>(std::round((prob - price) * 1000) / 1000) : std::nullopt);
      w.field("side", prob >= price ? "YES" : "NO");
      w.field("confidence", std::round(uniform(0.55, 0.9) * 100) / 100);
      std::string reason = is_signal ? "Forecast mean " + money(mean) + "°F against a " + std::to_string(threshold) +
                                           "°F threshold: the market underprices it"
                                     : std::string("Skipped: ") + decision;
      w.field("reason", reason);
      // The engine writes some decisions as objects with one key.
      if (!is_signal && m % 2 == 1) {
        w.key("decision");
        w.begin_object();
        w.key(decision);
        w.begin_object();
        w.end_object();
        w.end_object();
      } else {
        w.field("decision", decision);
      }
      w.end_object();
      ++scanned;
      if (is_signal) {
        ++signals;
        ++city_signals;
      } else {
        ++skipped;
      }
    }
    w.end_array();
    w.field("signals_generated", city_signals);
    w.end_object();
  }
  w.end_array();
  w.field("total_markets_scanned", scanned);
  w.field("total_signals", signals);
  w.field("total_markets_skipped", skipped);
  w.end_object();

  std::string status;
  json::Writer sw(status);
  sw.begin_object();
  sw.field("status", "complete");
  sw.field("stations_complete", static_cast<int>(cities.size()));
  sw.field("stations_total", static_cast<int>(cities.size()));
  sw.field("updated_at", format_rfc3339(now_ - std::chrono::hours(6)));
  sw.end_object();
  // The pairs hold references to the two finished texts, so the loop does not copy them into the
  // list.
  for (const auto& [key, value] : {std::pair<const char*, std::string&>{"weather_analysis", out},
                                   std::pair<const char*, std::string&>{"noaa_ingestion_status", status}}) {
    auto r = store::execute(conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES (?, ?, ?)",
                            {key, value, ago(0)});
    if (!r) return unexpected(r.error());
  }
  return Done{};
}

// Must run after the trades are written. It reads them over the same connection, which sees its
// own rows before the commit.
Expected<Done, store::Error> Generator::state(store::Connection& conn) {
  // No sample trade is open, so nothing is held; the balance is what the deposit and the
  // history's results leave.
  auto result = store::query_one<double>(conn, "SELECT COALESCE(SUM(pnl), 0.0) FROM trades WHERE status = 'settled'",
                                         {}, [](const store::Row& r) { return r.real(0); });
  if (!result) return unexpected(result.error());
  double balance = std::round((sample_deposit + result->value_or(0.0)) * 100) / 100;
  std::string positions = "[]";

  // The last-run times are written even when the weather steps were skipped.
  const std::pair<std::string, std::string> values[] = {
      {"balance", money(balance)},
      {"positions", positions},
      {"weather_last_run", ago(uniform(60, 900))},
      {"political_last_run", ago(uniform(60, 1800))},
      {"mlb_last_run", ago(uniform(60, 3600))},
      {"kalshi_private_key_path", "~/.moonwake/kalshi_private_key.pem"},
  };
  for (const auto& [key, value] : values) {
    auto r = store::execute(conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES (?, ?, ?)",
                            {key, value, ago(0)});
    if (!r) return unexpected(r.error());
  }
  return Done{};
}

}  // namespace moonwake::engine::sample
