#include "api/routes/markets.hpp"

#include "api/request.hpp"
#include "api/routes/paging.hpp"
#include "store/rows.hpp"

namespace moonwake::api::markets {

namespace {

const std::string select_markets = "SELECT " + std::string(store::market_columns) + " FROM markets";
const std::string page_sql = select_markets + " ORDER BY volume DESC LIMIT ? OFFSET ?";
const std::string category_page_sql = select_markets + " WHERE category = ? ORDER BY volume DESC LIMIT ? OFFSET ?";
const std::string nhl_sql = select_markets + " WHERE category = 'nhl' ORDER BY volume DESC LIMIT 100";

constexpr std::string_view weather_sql =
    "SELECT wf.city_key, wf.city_name, wf.target_date, wf.high_temp, wf.low_temp, COALESCE(we.ensemble_mean, "
    "wf.high_temp) as ens_mean, COALESCE(we.ensemble_std, 2.0) as ens_std, COALESCE(we.source_count, 1) as src_cnt, "
    "wf.fetched_at FROM weather_forecasts wf LEFT JOIN weather_ensembles we ON wf.city_key = we.city_key AND "
    "wf.target_date = we.target_date WHERE wf.target_date >= date('now') GROUP BY wf.city_key ORDER BY wf.city_key";

constexpr std::string_view post_columns =
    "content, COALESCE(author_name, author_handle, 'unknown'), COALESCE(sentiment_score, 0), "
    "COALESCE(impact_score, 0), created_at";

const std::string recent_posts_sql = "SELECT " + std::string(post_columns) +
                                     " FROM political_posts WHERE processed = 1 AND impact_score > 1.0 ORDER BY "
                                     "created_at DESC LIMIT 20";

Market read_market(const store::Row& r) { return store::into_market(store::MarketRow::read(r)); }

PoliticalPost read_post(const store::Row& r) {
  return {r.text(0), r.text(1), r.real(2), r.real(3), store::parse_datetime(r.text(4))};
}

// The two statements of a topic, built once from its fixed keywords.
struct TopicStatements {
  std::string_view name;
  std::string count;
  std::string top_posts;
};

const std::vector<TopicStatements>& topic_statements() {
  static const std::vector<TopicStatements> statements = [] {
    std::vector<TopicStatements> out;
    for (const auto& topic : political_topics()) {
      std::string condition;
      for (auto keyword : topic.keywords) {
        if (!condition.empty()) condition += " OR ";
        condition += "content LIKE '%" + std::string(keyword) + "%'";
      }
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

SentimentTrend trend_of(double average) {
  if (average > 0.3) return SentimentTrend::Bullish;
  if (average < -0.3) return SentimentTrend::Bearish;
  return SentimentTrend::Neutral;
}

}  // namespace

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

ApiResponse<MarketListResponse> list_markets(const ApiState& state, const MarketListRequest& request) {
  auto conn = state.db->acquire();
  auto page = paging::read_page<Market>(*conn, request.category, request.limit, request.offset,
                                        {page_sql, category_page_sql, "SELECT COUNT(*) FROM markets",
                                         "SELECT COUNT(*) FROM markets WHERE category = ?"},
                                        read_market);
  return ApiResponse<MarketListResponse>::success({std::move(page.rows), page.total});
}

ApiResponse<NhlDataResponse> nhl_data(const ApiState& state) {
  auto conn = state.db->acquire();
  auto rows = store::query<Market>(*conn, nhl_sql, {}, read_market);
  return ApiResponse<NhlDataResponse>::success({{}, rows ? std::move(*rows) : std::vector<Market>{}});
}

ApiResponse<WeatherDataResponse> weather_data(const ApiState& state) {
  auto conn = state.db->acquire();
  auto rows = store::query<WeatherForecast>(*conn, weather_sql, {}, [](const store::Row& r) {
    WeatherForecast f;
    f.city_key = r.text(0);
    f.city = r.text(1);
    f.date = r.text(2);
    f.high_temp = r.real(3);
    f.low_temp = r.optional_real(4).value_or(0.0);
    f.ensemble_mean = r.real(5);
    f.ensemble_std = r.real(6);
    (void)r.int32(7);  // the source count is read, and must read, but is not shown
    f.fetched_at = store::parse_datetime(r.text(8));
    return f;
  });
  return ApiResponse<WeatherDataResponse>::success({rows ? std::move(*rows) : std::vector<WeatherForecast>{}});
}

ApiResponse<PoliticalDataResponse> political_data(const ApiState& state) {
  auto conn = state.db->acquire();
  PoliticalDataResponse reply;
  for (const auto& topic : topic_statements()) {
    struct Count {
      std::int32_t posts;
      double sentiment, impact;
    };
    auto count = store::query_one<Count>(*conn, topic.count, {}, [](const store::Row& r) {
      return Count{r.int32(0), r.real(1), r.real(2)};
    });
    if (!count || !count->has_value() || (*count)->posts < 1) continue;
    const Count& c = **count;
    auto top = store::query<PoliticalPost>(*conn, topic.top_posts, {}, read_post);
    reply.sentiments.push_back({std::string(topic.name), c.posts, c.sentiment, c.impact, trend_of(c.sentiment),
                                top ? std::move(*top) : std::vector<PoliticalPost>{}});
  }
  auto recent = store::query<PoliticalPost>(*conn, recent_posts_sql, {}, read_post);
  if (recent) reply.recent_posts = std::move(*recent);
  return ApiResponse<PoliticalDataResponse>::success(std::move(reply));
}

Router router() {
  return {
      {Method::Get, "/api/v1/markets", Token::Required, Body::None, with_query<MarketListRequest>(list_markets)},
      {Method::Get, "/api/v1/markets/weather", Token::Required, Body::None, without_input(weather_data)},
      {Method::Get, "/api/v1/markets/political", Token::Required, Body::None, without_input(political_data)},
      {Method::Get, "/api/v1/markets/nhl", Token::Required, Body::None, without_input(nhl_data)},
  };
}

}  // namespace moonwake::api::markets
