#include "api/routes/noaa.hpp"

#include "api/request.hpp"
#include "store/engine_state.hpp"
#include "store/query.hpp"

namespace moonwake::api::noaa {

namespace {

using json::Value;

// The statistics columns after month_day, in the order both climatology statements select them.
constexpr std::string_view day_columns =
    "avg_high_f, std_high_f, min_high_f, max_high_f, sample_count, p10_high_f, p90_high_f, avg_low_f";

// Reads the statistics columns starting at `first` into `into`.
void day_statistics(const store::Row& r, int first, Value& into) {
  into.set("avg_high", Value::number(r.real(first)))
      .set("std_high", Value::number(r.real(first + 1)))
      .set("min_high", Value::optional_number(r.optional_real(first + 2)))
      .set("max_high", Value::optional_number(r.optional_real(first + 3)))
      .set("sample_count", Value::integer(r.int64(first + 4)))
      .set("p10_high", Value::optional_number(r.optional_real(first + 5)))
      .set("p90_high", Value::optional_number(r.optional_real(first + 6)))
      .set("avg_low", Value::optional_number(r.optional_real(first + 7)));
}

ApiResponse<json::Sorted> reply(Value v) { return ApiResponse<json::Sorted>::success({std::move(v)}); }

std::int64_t count(store::Connection& conn, std::string_view sql) {
  auto n = store::query_one<std::int64_t>(conn, sql, {}, [](const store::Row& r) { return r.int64(0); });
  return n && *n ? **n : 0;
}

}  // namespace

ApiResponse<json::Sorted> noaa_status(const ApiState& state) {
  auto conn = state.db->acquire();
  Value overall = Value::object().set("status", Value::text("not_started"));
  if (auto stored = store::state_value(*conn, "noaa_ingestion_status")) {
    if (auto parsed = json::parse(*stored)) overall = std::move(*parsed);
  }
  auto stations = store::query<Value>(
      *conn,
      "SELECT station_id, city_key, first_date, last_date, total_records, status, error_message FROM "
      "noaa_ingestion_log ORDER BY city_key",
      {}, [](const store::Row& r) {
        Value station = Value::object();
        station.set("station_id", Value::text(r.text(0)))
            .set("city_key", Value::text(r.text(1)))
            .set("first_date", Value::optional_text(r.optional_text(2)))
            .set("last_date", Value::optional_text(r.optional_text(3)))
            .set("total_records", Value::integer(r.int64(4)))
            .set("status", Value::text(r.text(5)))
            .set("error", Value::optional_text(r.optional_text(6)));
        return station;
      });
  Value data = Value::object();
  data.set("overall", std::move(overall)).set("stations", Value::array(stations ? std::move(*stations) : std::vector<Value>{}));
  return reply(std::move(data));
}

ApiResponse<json::Sorted> noaa_summary(const ApiState& state) {
  auto conn = state.db->acquire();
  Value data = Value::object();
  data.set("total_observations", Value::integer(count(*conn, "SELECT COUNT(*) FROM noaa_daily_obs")))
      .set("total_climatology_entries", Value::integer(count(*conn, "SELECT COUNT(*) FROM noaa_climatology")))
      .set("cities_with_data", Value::integer(count(*conn, "SELECT COUNT(DISTINCT city_key) FROM noaa_daily_obs")));
  auto range = store::query_one<std::pair<std::string, std::string>>(
      *conn, "SELECT MIN(obs_date), MAX(obs_date) FROM noaa_daily_obs", {},
      [](const store::Row& r) { return std::make_pair(r.text(0), r.text(1)); });
  std::pair<std::string, std::string> dates{"N/A", "N/A"};
  if (range && *range) dates = **range;
  data.set("date_range", Value::object().set("first", Value::text(dates.first)).set("last", Value::text(dates.second)))
      .set("configured_cities", Value::integer(configured_cities));
  return reply(std::move(data));
}

ApiResponse<json::Sorted> climatology(const ApiState& state, const std::string& city_key) {
  auto conn = state.db->acquire();
  auto days = store::query<Value>(*conn,
                                  "SELECT month_day, " + std::string(day_columns) +
                                      " FROM noaa_climatology WHERE city_key = ? ORDER BY month_day",
                                  {city_key}, [](const store::Row& r) {
                                    Value day = Value::object();
                                    day.set("month_day", Value::text(r.text(0)));
                                    day_statistics(r, 1, day);
                                    return day;
                                  });
  Value data = Value::object();
  data.set("city_key", Value::text(city_key));
  if (days && !days->empty()) {
    data.set("total_days", Value::integer(static_cast<std::int64_t>(days->size())));
    data.set("days", Value::array(std::move(*days)));
  } else {
    data.set("days", Value::array());
    data.set("message", Value::text("No climatology data available \u2014 NOAA ingestion may not have run yet"));
  }
  return reply(std::move(data));
}

ApiResponse<json::Sorted> today(const ApiState& state, const std::string& city_key, Time at) {
  std::string date = format_sql_date(at);
  std::string month_day = date.substr(5);
  auto conn = state.db->acquire();
  auto row = store::query_one<Value>(*conn,
                                     "SELECT " + std::string(day_columns) +
                                         " FROM noaa_climatology WHERE city_key = ? AND month_day = ?",
                                     {city_key, month_day}, [](const store::Row& r) {
                                       Value stats = Value::object();
                                       day_statistics(r, 0, stats);
                                       return stats;
                                     });
  Value data = (row && *row) ? std::move(**row) : Value::object().set("message", Value::text("No historical data for this date"));
  data.set("city_key", Value::text(city_key)).set("date", Value::text(date)).set("month_day", Value::text(month_day));
  return reply(std::move(data));
}

Router router() {
  return {
      {Method::Get, "/api/v1/noaa/status", Token::Required, Body::None, without_input(noaa_status)},
      {Method::Get, "/api/v1/noaa/climatology/{city_key}", Token::Required, Body::None, with_param(climatology)},
      {Method::Get, "/api/v1/noaa/today/{city_key}", Token::Required, Body::None,
       with_param([](const ApiState& s, const std::string& city) { return today(s, city, now()); })},
      {Method::Get, "/api/v1/noaa/summary", Token::Required, Body::None, without_input(noaa_summary)},
  };
}

}  // namespace moonwake::api::noaa
