/*
 * Lists markets by page and serves the gathered NHL, weather and political data, each request on
 * one pooled connection. Failed reads that go through store::rows_or_empty become empty lists, and
 * the handlers have no failure reply of their own.
 */
#include "api/routes/markets.hpp"

#include "api/request.hpp"
#include "store/markets.hpp"

namespace moonwake::api::markets {

namespace {

// The most NHL markets one reply carries.
constexpr std::int64_t nhl_market_count = 100;

// Both bounds are exclusive: an average of 0.31 is Bullish, while exactly 0.3 or -0.3 is still
// Neutral.
SentimentTrend trend_of(double average) {
  if (average > 0.3) return SentimentTrend::Bullish;
  if (average < -0.3) return SentimentTrend::Bearish;
  return SentimentTrend::Neutral;
}

}  // namespace

// Category, limit and offset go to the store as they arrive. The page's total is returned beside
// its rows.
ApiResponse<MarketListResponse> list_markets(const ApiState& state, const MarketListRequest& request) {
  auto conn = state.db->acquire();
  auto page = store::market_page(*conn, request.category, request.limit, request.offset);
  return ApiResponse<MarketListResponse>::success({std::move(page.rows), page.total});
}

ApiResponse<NhlDataResponse> nhl_data(const ApiState& state) {
  auto conn = state.db->acquire();
  // The first member of the reply is left empty; only the market list is filled.
  return ApiResponse<NhlDataResponse>::success(
      {{}, store::rows_or_empty(store::largest_markets(*conn, MarketCategory::Nhl, nhl_market_count))});
}

ApiResponse<WeatherDataResponse> weather_data(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<WeatherDataResponse>::success({store::rows_or_empty(store::current_forecasts(*conn))});
}

ApiResponse<PoliticalDataResponse> political_data(const ApiState& state) {
  auto conn = state.db->acquire();
  PoliticalDataResponse reply;
  // Each topic becomes one sentiment entry, whose trend is worked out here from the average rather
  // than read from the store. The top posts are moved out of the topic, so it must not be used for
  // them afterwards.
  for (auto& topic : store::topic_activity(*conn)) {
    reply.sentiments.push_back({std::string(topic.topic), topic.posts, topic.average_sentiment, topic.average_impact,
                                trend_of(topic.average_sentiment), std::move(topic.top_posts)});
  }
  reply.recent_posts = store::rows_or_empty(store::notable_posts(*conn));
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
