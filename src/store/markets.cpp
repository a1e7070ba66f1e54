/*
 * Builds and runs the SQL for markets, their events, weather forecasts and political posts, and
 * turns rows into model values. Statements that share a column list also share a row reader, which
 * picks columns by position, so a list and its reader must change together. Market writes also
 * record the event link that event_cost later joins with trades. Most reads pass a database error
 * to the caller, but topic_activity swallows errors topic by topic.
 */
#include "store/markets.hpp"

#include "store/rows.hpp"

namespace moonwake::store {

namespace {

// These strings are built in the order they are written, so this one must stay above the two that
// are made from it.
const std::string select_markets = "SELECT " + std::string(market_columns) + " FROM markets";
const std::string page_sql = select_markets + " ORDER BY volume DESC LIMIT ? OFFSET ?";
const std::string category_page_sql = select_markets + " WHERE category = ? ORDER BY volume DESC LIMIT ? OFFSET ?";

constexpr std::string_view forecasts_sql =
    "SELECT wf.city_key, wf.city_name, wf.target_date, wf.high_temp, wf.low_temp, COALESCE(we.ensemble_mean, "
    "wf.high_temp) as ens_mean, COALESCE(we.ensemble_std, 2.0) as ens_std, COALESCE(we.source_count, 1) as src_cnt, "
    "wf.fetched_at FROM weather_forecasts wf LEFT JOIN weather_ensembles we ON wf.city_key = we.city_key AND "
    "wf.target_date = we.target_date WHERE wf.target_date >= date('now') GROUP BY wf.city_key ORDER BY wf.city_key";

// read_post takes these five by position. The author falls back from name to handle to 'unknown',
// and missing scores read as 0.
constexpr std::string_view post_columns =
    "content, COALESCE(author_name, author_handle, 'unknown'), COALESCE(sentiment_score, 0), "
    "COALESCE(impact_score, 0), created_at";

// The comparison also drops posts whose impact_score is NULL, since NULL > 1.0 is not true in SQL.
const std::string notable_posts_sql = "SELECT " + std::string(post_columns) +
                                      " FROM political_posts WHERE processed = 1 AND impact_score > 1.0 ORDER BY "
                                      "created_at DESC LIMIT 20";

Market read_market(const Row& r) { return into_market(MarketRow::read(r)); }

PoliticalPost read_post(const Row& r) {
  return {r.text(0), r.text(1), r.real(2), r.real(3), parse_datetime(r.text(4))};
}

// The two statements of a topic, built once from its fixed keywords.
struct TopicStatements {
  std::string_view name;
  std::string count;
  std::string top_posts;
};

// The statements are assembled on the first call and kept for the life of the program, so the
// references handed out stay valid. Keywords are pasted into the SQL text and not bound: one with
// a single quote would break the statement, and a % or _ would act as a wildcard.
const std::vector<TopicStatements>& topic_statements() {
  static const std::vector<TopicStatements> statements = [] {
    std::vector<TopicStatements> out;
    for (const auto& topic : political_topics()) {
      std::string condition;
      for (auto keyword : topic.keywords) {
        if (!condition.empty()) condition += " OR ";
        // Two keywords a and b give content LIKE '%a%' OR content LIKE '%b%', which matches them
        // anywhere in the text, also inside a longer word.
        condition += "content LIKE '%" + std::string(keyword) + "%'";
      }
      // The brackets around the keyword list are needed because AND binds tighter than OR. Without
      // them the processed and 24-hour conditions would restrict the first keyword only.
      std::string where = " FROM political_posts WHERE processed = 1 AND created_at > datetime('now', '-24 hours') AND (" +
                          condition + ")";
      out.push_back({topic.name,
                     "SELECT COUNT(*) as cnt, COALESCE(AVG(sentiment_score), 0) as avg_sent, "
                     "COALESCE(AVG(impact_score), 0) as avg_imp" + where,
                     "SELECT " + std::string(post_columns) + where + " ORDER BY impact_score DESC LIMIT 3"});
    }
    return out;
  }();
  return statements;
}

}  // namespace

paging::Page<Market> market_page(Connection& conn, std::optional<MarketCategory> category,
                                 std::optional<std::int32_t> limit, std::optional<std::int32_t> offset) {
  // The placeholders of the page statements run category (where there is one), limit, offset. Each
  // count has the same filter as its page statement, so that the total describes the rows being
  // paged.
  return paging::read_page<Market>(
      conn, category, limit, offset,
      {page_sql, category_page_sql, "SELECT COUNT(*) FROM markets", "SELECT COUNT(*) FROM markets WHERE category = ?"},
      read_market);
}

Expected<std::vector<Market>, Error> largest_markets(Connection& conn, MarketCategory category, std::int64_t limit) {
  // SQLite sorts NULL last in descending order, so markets without a volume come after those with
  // one. It also takes a negative LIMIT as no limit.
  static const std::string sql = select_markets + " WHERE category = ? ORDER BY volume DESC LIMIT ?";
  return query<Market>(conn, sql, {json::word(category), limit}, read_market);
}

Expected<std::vector<WeatherForecast>, Error> current_forecasts(Connection& conn) {
  return query<WeatherForecast>(conn, forecasts_sql, {}, [](const Row& r) {
    WeatherForecast f;
    f.city_key = r.text(0);
    f.city = r.text(1);
    f.date = r.text(2);
    f.high_temp = r.real(3);
    // A missing low becomes 0.0 and cannot be told from a real zero afterwards.
    f.low_temp = r.optional_real(4).value_or(0.0);
    f.ensemble_mean = r.real(5);
    f.ensemble_std = r.real(6);
    (void)r.int32(7);  // the source count is read, and must read, but is not shown
    f.fetched_at = parse_datetime(r.text(8));
    return f;
  });
}

const std::vector<Topic>& political_topics() {
  static const std::vector<Topic> topics = {
      {"POTUS", {"president", president_surname, vice_president_surname, "white house"}},
      {"SCOTUS", {"supreme court", "justices", "ruling"}},
      {"CONGRESS", {"congress", "senate", "house", "speaker", "legislation"}},
      {"CABINET", {"cabinet", "secretary", "attorney general"}},
      {"IMPEACH", {"impeach", "impeachment", "articles"}},
      {"SHUTDOWN", {"shutdown", "government shutdown", "debt ceiling"}},
      {"ELECTION", {"election", "poll", "ballot", "primary", "swing state"}},
  };
  return topics;
}

std::vector<TopicActivity> topic_activity(Connection& conn) {
  std::vector<TopicActivity> out;
  for (const auto& topic : topic_statements()) {
    // An aggregate without GROUP BY returns one row even when no post matches, so a quiet topic
    // shows up as a count of 0 and not as a missing row. That is why the count is tested as well.
    auto count = query_one<TopicActivity>(conn, topic.count, {}, [&](const Row& r) {
      return TopicActivity{topic.name, r.int32(0), r.real(1), r.real(2), {}};
    });
    if (!count || !count->has_value() || (*count)->posts < 1) continue;
    TopicActivity activity = std::move(**count);
    auto top = query<PoliticalPost>(conn, topic.top_posts, {}, read_post);
    // If this second read fails, the topic stays in the reply with its count and averages but no
    // posts.
    if (top) activity.top_posts = std::move(*top);
    out.push_back(std::move(activity));
  }
  return out;
}

Expected<std::vector<PoliticalPost>, Error> notable_posts(Connection& conn) {
  return query<PoliticalPost>(conn, notable_posts_sql, {}, read_post);
}

// Stops at the first failure with the earlier markets already written, so undoing them is up to
// the caller's transaction.
Expected<std::int64_t, Error> upsert_markets(Connection& conn, const std::vector<MarketRecord>& markets) {
  std::int64_t changed = 0;
  for (const auto& m : markets) {
    // An absent value is bound as NULL, and the update copies every listed column from the new
    // record. A record without a price or result therefore erases the stored one.
    auto optional_real = [](const std::optional<double>& v) -> Bind { return v ? Bind(*v) : Bind(nullptr); };
    auto optional_int = [](const std::optional<std::int64_t>& v) -> Bind { return v ? Bind(*v) : Bind(nullptr); };
    Bind result = m.result ? Bind(std::string_view(*m.result)) : Bind(nullptr);
    auto done = execute(conn,
                        "INSERT INTO markets (ticker, title, series_ticker, category, yes_price, no_price, volume, "
                        "open_interest, close_time, result, last_updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "datetime('now')) ON CONFLICT(ticker) DO UPDATE SET title = excluded.title, series_ticker = "
                        "excluded.series_ticker, category = excluded.category, yes_price = excluded.yes_price, "
                        "no_price = excluded.no_price, volume = excluded.volume, open_interest = "
                        "excluded.open_interest, close_time = excluded.close_time, result = excluded.result, "
                        "last_updated = excluded.last_updated",
                        {m.ticker, m.title, m.series_ticker, json::word(m.category), optional_real(m.yes_price),
                         optional_real(m.no_price), optional_int(m.volume), optional_int(m.open_interest),
                         m.close_time, result});
    if (!done) return unexpected(done.error());
    changed += *done;
    // The link is written after its market, and its row is not added to the returned count.
    if (auto event = record_market_event(conn, m.ticker, m.event_ticker); !event) return unexpected(event.error());
  }
  return changed;
}

Expected<Done, Error> record_market_event(Connection& conn, std::string_view ticker, std::string_view event_ticker) {
  // A market without an event is no error, and a link stored earlier is left as it is.
  if (event_ticker.empty()) return Done{};
  auto done = execute(conn,
                      "INSERT INTO moonwake_market_events (ticker, event_ticker) VALUES (?, ?) ON CONFLICT(ticker) "
                      "DO UPDATE SET event_ticker = excluded.event_ticker",
                      {ticker, event_ticker});
  if (!done) return unexpected(done.error());
  return Done{};
}

Expected<Dollars, Error> event_cost(Connection& conn, std::string_view event_ticker) {
  // Only tickers with a recorded event link are counted. The upsert on ticker keeps one link per
  // market, so a trade is not summed twice: executed trades of 1.25 and 2.50 give 3.75. SUM over
  // no rows is NULL, which COALESCE turns into 0.
  auto sum = query_one<double>(conn,
                               "SELECT COALESCE(SUM(t.cost), 0.0) FROM moonwake_market_events e JOIN trades t ON "
                               "t.ticker = e.ticker AND t.status = 'executed' WHERE e.event_ticker = ?",
                               {event_ticker}, [](const Row& r) { return r.real(0); });
  if (!sum) return unexpected(sum.error());
  return Dollars::from_double(sum->value_or(0.0));
}

Expected<std::unordered_map<std::string, MarketCategory>, Error> market_categories(
    Connection& conn, const std::vector<std::string>& tickers) {
  std::unordered_map<std::string, MarketCategory> out;
  if (tickers.empty()) return out;
  std::string list;
  // The tickers travel as one JSON array in a single bound value, which json_each unpacks into
  // rows. The statement text thus stays the same for two tickers or two thousand, and no ticker is
  // pasted into it.
  json::Writer w(list);
  w.begin_array();
  for (const auto& t : tickers) w.string(t);
  w.end_array();
  auto done = detail::run(conn, "SELECT ticker, category FROM markets WHERE ticker IN (SELECT value FROM json_each(?))",
                          {std::string_view(list)}, [&](const Row& r) {
                            // Tickers the store lacks get no entry, so callers must expect gaps in
                            // the map.
                            out.emplace(r.text(0), parse_category(r.text(1)));
                            return true;
                          });
  if (!done) return unexpected(done.error());
  return out;
}

}  // namespace moonwake::store
