#include "store/noaa.hpp"

namespace moonwake::store {

namespace {

constexpr std::string_view day_columns =
    "month_day, avg_high_f, std_high_f, min_high_f, max_high_f, sample_count, p10_high_f, p90_high_f, avg_low_f";

ClimatologyDay read_day(const Row& r) {
  return {r.text(0),          r.real(1),          r.real(2),          r.optional_real(3), r.optional_real(4),
          r.int64(5),         r.optional_real(6), r.optional_real(7), r.optional_real(8)};
}

std::int64_t count(Connection& conn, std::string_view sql) {
  auto n = query_one<std::int64_t>(conn, sql, {}, [](const Row& r) { return r.int64(0); });
  return n && *n ? **n : 0;
}

}  // namespace

Expected<std::vector<StationLoad>, Error> station_loads(Connection& conn) {
  return query<StationLoad>(conn,
                            "SELECT station_id, city_key, first_date, last_date, total_records, status, error_message "
                            "FROM noaa_ingestion_log ORDER BY city_key",
                            {}, [](const Row& r) {
                              return StationLoad{r.text(0),  r.text(1), r.optional_text(2), r.optional_text(3),
                                                 r.int64(4), r.text(5), r.optional_text(6)};
                            });
}

ObservationTotals observation_totals(Connection& conn) {
  ObservationTotals t;
  t.observations = count(conn, "SELECT COUNT(*) FROM noaa_daily_obs");
  t.climatology_entries = count(conn, "SELECT COUNT(*) FROM noaa_climatology");
  t.cities = count(conn, "SELECT COUNT(DISTINCT city_key) FROM noaa_daily_obs");
  auto range = query_one<std::pair<std::string, std::string>>(
      conn, "SELECT MIN(obs_date), MAX(obs_date) FROM noaa_daily_obs", {},
      [](const Row& r) { return std::make_pair(r.text(0), r.text(1)); });
  if (range && *range) t.date_range = std::move(**range);
  return t;
}

Expected<std::vector<ClimatologyDay>, Error> climatology(Connection& conn, const std::string& city_key) {
  static const std::string sql =
      "SELECT " + std::string(day_columns) + " FROM noaa_climatology WHERE city_key = ? ORDER BY month_day";
  return query<ClimatologyDay>(conn, sql, {city_key}, read_day);
}

Expected<std::optional<ClimatologyDay>, Error> climatology_day(Connection& conn, const std::string& city_key,
                                                               const std::string& month_day) {
  static const std::string sql =
      "SELECT " + std::string(day_columns) + " FROM noaa_climatology WHERE city_key = ? AND month_day = ?";
  return query_one<ClimatologyDay>(conn, sql, {city_key, month_day}, read_day);
}

}  // namespace moonwake::store
