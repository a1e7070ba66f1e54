/*
 * Reports the state of the NOAA ingestion and serves the climatology it stored, overall, per city
 * and for the current day. Replies are built as json::Value trees rather than fixed structs,
 * because their keys depend on what was found: a city without data gets a message in place of
 * statistics. Each handler fills one object and hands it to `reply`, which wraps it for sorted
 * output.
 */
#include "api/routes/noaa.hpp"

#include "api/request.hpp"
#include "store/engine_state.hpp"
#include "store/noaa.hpp"

namespace moonwake::api::noaa {

namespace {

using json::Value;

// The statistics of a day, without its month_day.
void day_statistics(const store::ClimatologyDay& d, Value& into) {
  // Fields set through an optional_ helper may be missing in the stored day; the mean and
  // deviation of the highs and the sample count are always present.
  into.set("avg_high", Value::number(d.avg_high))
      .set("std_high", Value::number(d.std_high))
      .set("min_high", Value::optional_number(d.min_high))
      .set("max_high", Value::optional_number(d.max_high))
      .set("sample_count", Value::integer(d.sample_count))
      .set("p10_high", Value::optional_number(d.p10_high))
      .set("p90_high", Value::optional_number(d.p90_high))
      .set("avg_low", Value::optional_number(d.avg_low));
}

Value station_value(const store::StationLoad& s) {
  Value station = Value::object();
  // The dates and the error may be absent for a station, unlike its id, city, count and status.
  station.set("station_id", Value::text(s.station_id))
      .set("city_key", Value::text(s.city_key))
      .set("first_date", Value::optional_text(s.first_date))
      .set("last_date", Value::optional_text(s.last_date))
      .set("total_records", Value::integer(s.total_records))
      .set("status", Value::text(s.status))
      .set("error", Value::optional_text(s.error));
  return station;
}

ApiResponse<json::Sorted> reply(Value v) { return ApiResponse<json::Sorted>::success({std::move(v)}); }

}  // namespace

ApiResponse<json::Sorted> noaa_status(const ApiState& state) {
  auto conn = state.db->acquire();
  // This default stands unless a stored status is both read and parsed as JSON, so a damaged entry
  // looks the same as an ingestion that has not started.
  Value overall = Value::object().set("status", Value::text("not_started"));
  if (auto stored = store::state_value(*conn, "noaa_ingestion_status")) {
    if (auto parsed = json::parse(*stored)) overall = std::move(*parsed);
  }
  std::vector<Value> stations;
  for (const auto& load : store::rows_or_empty(store::station_loads(*conn))) stations.push_back(station_value(load));
  Value data = Value::object();
  data.set("overall", std::move(overall)).set("stations", Value::array(std::move(stations)));
  return reply(std::move(data));
}

ApiResponse<json::Sorted> noaa_summary(const ApiState& state) {
  auto conn = state.db->acquire();
  auto totals = store::observation_totals(*conn);
  // Without a date range both ends read "N/A", so the client finds the same keys with text in them
  // either way.
  auto dates = totals.date_range.value_or(std::make_pair(std::string("N/A"), std::string("N/A")));
  Value data = Value::object();
  data.set("total_observations", Value::integer(totals.observations))
      .set("total_climatology_entries", Value::integer(totals.climatology_entries))
      .set("cities_with_data", Value::integer(totals.cities))
      .set("date_range", Value::object().set("first", Value::text(dates.first)).set("last", Value::text(dates.second)))
      .set("configured_cities", Value::integer(configured_cities));
  return reply(std::move(data));
}

// An unknown city, a city without rows and a failed read all give the same reply: an empty `days`,
// a message and no total_days.
ApiResponse<json::Sorted> climatology(const ApiState& state, const std::string& city_key) {
  auto conn = state.db->acquire();
  auto days = store::rows_or_empty(store::climatology(*conn, city_key));
  Value data = Value::object();
  data.set("city_key", Value::text(city_key));
  if (!days.empty()) {
    std::vector<Value> out;
    for (const auto& d : days) {
      Value day = Value::object();
      day.set("month_day", Value::text(d.month_day));
      day_statistics(d, day);
      out.push_back(std::move(day));
    }
    // The size must be read before the next line moves the vector away.
    data.set("total_days", Value::integer(static_cast<std::int64_t>(out.size())));
    data.set("days", Value::array(std::move(out)));
  } else {
    data.set("days", Value::array());
    data.set("message", Value::text("No climatology data available \u2014 NOAA ingestion may not have run yet"));
  }
  return reply(std::move(data));
}

// The time is a parameter, so the result depends only on the arguments and the database; the route
// passes the current time.
ApiResponse<json::Sorted> today(const ApiState& state, const std::string& city_key, Time at) {
  std::string date = format_sql_date(at);
  // Skips the five characters of "YYYY-", so the fourth of July leaves "07-04", the key of the
  // climatology row.
  std::string month_day = date.substr(5);
  auto conn = state.db->acquire();
  auto day = store::climatology_day(*conn, city_key, month_day);
  Value data = Value::object();
  // The day must have been both read and found; otherwise the reply has a message and no
  // statistics.
  if (day && *day) {
    day_statistics(**day, data);
  } else {
    data.set("message", Value::text("No historical data for this date"));
  }
  // Set after the branches, so these three keys are present in both cases.
  data.set("city_key", Value::text(city_key)).set("date", Value::text(date)).set("month_day", Value::text(month_day));
  return reply(std::move(data));
}

// The lambda around `today` supplies the third argument, since with_param passes only the state
// and the path segment. It calls now() on each request, not once when the table is built.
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
