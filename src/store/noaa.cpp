/*
 * Stores daily weather observations by station, the per-city climatology, and a log of how each
 * station's load went. A load writes its observations first and then records its outcome, because
 * the log's dates and totals are computed from the stored rows. Climatology is replaced a city at
 * a time. Functions that return Expected pass errors on, while observation_totals shows what it
 * could read and leaves the rest at its defaults.
 */
#include "store/noaa.hpp"

namespace moonwake::store {

namespace {

// The order matches both the indexes in read_day and the field order its braces fill, so a new
// column has to be added in all three places.
constexpr std::string_view day_columns =
    "month_day, avg_high_f, std_high_f, min_high_f, max_high_f, sample_count, p10_high_f, p90_high_f, avg_low_f";

ClimatologyDay read_day(const Row& r) {
  return {r.text(0),          r.real(1),          r.real(2),          r.optional_real(3), r.optional_real(4),
          r.int64(5),         r.optional_real(6), r.optional_real(7), r.optional_real(8)};
}

Bind optional(const std::optional<double>& v) { return v ? Bind{*v} : Bind{nullptr}; }

std::int64_t count(Connection& conn, std::string_view sql) {
  auto n = query_one<std::int64_t>(conn, sql, {}, [](const Row& r) { return r.int64(0); });
  // A failed count reads as 0, the same as an empty table.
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
  // On an empty table MIN and MAX return one row of NULLs, which fails the plain text reads. The
  // range then keeps its initial value.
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
  // A day without an entry is a success holding nullopt, distinct from a failed query.
  return query_one<ClimatologyDay>(conn, sql, {city_key, month_day}, read_day);
}

Expected<std::optional<std::string>, Error> last_observation_date(Connection& conn, std::string_view city_key,
                                                                  std::string_view station_id) {
  auto row = query_one<std::optional<std::string>>(
      conn, "SELECT MAX(obs_date) FROM noaa_daily_obs WHERE city_key = ? AND station_id = ?", {city_key, station_id},
      [](const Row& r) { return r.optional_text(0); });
  if (!row) return unexpected(row.error());
  // MAX over no rows still gives a row, holding NULL, so a station without observations ends as
  // nullopt through the inner optional. Only a failed query is an error.
  return *row ? **row : std::nullopt;
}

Expected<std::int64_t, Error> store_observations(Connection& conn, std::string_view city_key,
                                                 std::string_view station_id,
                                                 std::span<const DailyObservation> days) {
  std::int64_t stored = 0;
  for (const auto& d : days) {
    // A replaced row is rewritten whole: a day that arrives without a low also loses the low
    // stored before. On a failure the days already written stay, unless the caller's transaction
    // undoes them.
    auto done = execute(conn,
                        "INSERT OR REPLACE INTO noaa_daily_obs (city_key, obs_date, high_f, low_f, station_id) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {city_key, std::string_view(d.date), optional(d.high_f), optional(d.low_f), station_id});
    if (!done) return unexpected(done.error());
    stored += *done;
  }
  return stored;
}

Expected<std::vector<DailyObservation>, Error> city_observations(Connection& conn, std::string_view city_key) {
  // Filters by city alone, so observations from all of the city's stations come back together,
  // unlike last_observation_date, which looks at one station.
  return query<DailyObservation>(
      conn, "SELECT obs_date, high_f, low_f FROM noaa_daily_obs WHERE city_key = ? ORDER BY obs_date", {city_key},
      [](const Row& r) { return DailyObservation{r.text(0), r.optional_real(1), r.optional_real(2)}; });
}

Expected<Done, Error> record_station_load(Connection& conn, std::string_view station_id, std::string_view city_key,
                                          std::string_view status, std::optional<std::string_view> error) {
  // Without an error the column is set to NULL, which clears the message of an earlier failed
  // load.
  Bind message = error ? Bind{*error} : Bind{nullptr};
  // Tries the update first and inserts only when no log row matched. The numbered placeholders let
  // four bound values serve the repeated uses of city and station.
  auto updated =
      execute(conn,
              "UPDATE noaa_ingestion_log SET "
              "first_date = (SELECT MIN(obs_date) FROM noaa_daily_obs WHERE city_key = ?1 AND station_id = ?2), "
              "last_date = (SELECT MAX(obs_date) FROM noaa_daily_obs WHERE city_key = ?1 AND station_id = ?2), "
              "total_records = (SELECT COUNT(*) FROM noaa_daily_obs WHERE city_key = ?1 AND station_id = ?2), "
              "status = ?3, error_message = ?4, updated_at = datetime('now') "
              "WHERE city_key = ?1 AND station_id = ?2",
              {city_key, station_id, status, message});
  if (!updated) return unexpected(updated.error());
  if (*updated > 0) return Done{};
  // The aggregates give exactly one row even when the station has no observations, so a load that
  // fails before storing anything is still logged, with NULL dates and a total of 0. Note that ?2
  // comes before ?1 here, because the station column is listed first.
  auto inserted =
      execute(conn,
              "INSERT INTO noaa_ingestion_log "
              "(station_id, city_key, first_date, last_date, total_records, status, error_message, updated_at) "
              "SELECT ?2, ?1, MIN(obs_date), MAX(obs_date), COUNT(*), ?3, ?4, datetime('now') "
              "FROM noaa_daily_obs WHERE city_key = ?1 AND station_id = ?2",
              {city_key, station_id, status, message});
  if (!inserted) return unexpected(inserted.error());
  return Done{};
}

Expected<Done, Error> replace_climatology(Connection& conn, std::string_view city_key,
                                          std::span<const ClimatologyDay> days) {
  // Deleting first removes days that the new set no longer has, which upserts would leave behind.
  // An empty set therefore just clears the city. A failure in the inserts below leaves the city
  // partly filled unless the caller runs this in a transaction.
  if (auto cleared = execute(conn, "DELETE FROM noaa_climatology WHERE city_key = ?", {city_key}); !cleared) {
    return unexpected(cleared.error());
  }
  for (const auto& d : days) {
    auto done = execute(conn,
                        "INSERT INTO noaa_climatology (city_key, month_day, avg_high_f, std_high_f, min_high_f, "
                        "max_high_f, sample_count, p10_high_f, p90_high_f, avg_low_f) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {city_key, std::string_view(d.month_day), d.avg_high, d.std_high, optional(d.min_high),
                         optional(d.max_high), d.sample_count, optional(d.p10_high), optional(d.p90_high),
                         optional(d.avg_low)});
    if (!done) return unexpected(done.error());
  }
  return Done{};
}

}  // namespace moonwake::store
