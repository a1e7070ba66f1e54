// The markets table and the data the engine gathers beside it: weather forecasts and political posts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/models.hpp"
#include "shared/money.hpp"
#include "store/paging.hpp"
#include "store/query.hpp"

namespace moonwake::store {

// Largest volume first, of one category or all; never fails (see read_page).
paging::Page<Market> market_page(Connection& conn, std::optional<MarketCategory> category,
                                 std::optional<std::int32_t> limit, std::optional<std::int32_t> offset);

// One market as the engine syncs it from the exchange; prices as fractions of a dollar.
struct MarketRecord {
  std::string ticker;
  std::string title;
  std::string series_ticker;
  MarketCategory category = MarketCategory::Other;
  std::optional<double> yes_price;
  std::optional<double> no_price;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> open_interest;
  std::string close_time;  // RFC 3339
  std::optional<std::string> result;
  std::string event_ticker = {};  // kept beside the market (moonwake_market_events) for the event limit
};
// Inserts the markets or brings those already stored up to date, in one transaction of the caller's.
Expected<std::int64_t, Error> upsert_markets(Connection& conn, const std::vector<MarketRecord>& markets);

// Keeps which event a market belongs to.
Expected<Done, Error> record_market_event(Connection& conn, std::string_view ticker, std::string_view event_ticker);
// What the executed trades of the event's markets cost, fees included.
Expected<Dollars, Error> event_cost(Connection& conn, std::string_view event_ticker);

// The stored category of each of these markets that the store has (by ticker).
Expected<std::unordered_map<std::string, MarketCategory>, Error> market_categories(
    Connection& conn, const std::vector<std::string>& tickers);

// The `limit` markets of the category with the largest volume.
Expected<std::vector<Market>, Error> largest_markets(Connection& conn, MarketCategory category, std::int64_t limit);

// One forecast per city from today (UTC) on, with its ensemble where there is one, by city key.
Expected<std::vector<WeatherForecast>, Error> current_forecasts(Connection& conn);

// The office holders the POTUS topic matches by surname.
inline constexpr std::string_view president_surname = "trump";
inline constexpr std::string_view vice_president_surname = "vance";

struct Topic {
  std::string_view name;
  std::vector<std::string_view> keywords;
};
// The political topics in reply order. Keywords are program text, never request input.
const std::vector<Topic>& political_topics();

// A topic's processed posts of the last 24 hours that mention one of its keywords.
struct TopicActivity {
  std::string_view topic;
  std::int32_t posts = 0;
  double average_sentiment = 0;
  double average_impact = 0;
  std::vector<PoliticalPost> top_posts;  // the three of highest impact
};
// Every topic with at least one such post, in the topics' order; a topic that cannot be read is left out.
std::vector<TopicActivity> topic_activity(Connection& conn);

// The 20 newest processed posts of impact above 1.
Expected<std::vector<PoliticalPost>, Error> notable_posts(Connection& conn);

}  // namespace moonwake::store
