// The NOAA history tables: the load's log per station, the daily observations and the
// climatology of each city and calendar day.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/query.hpp"

namespace moonwake::store {

struct StationLoad {
  std::string station_id;
  std::string city_key;
  std::optional<std::string> first_date;
  std::optional<std::string> last_date;
  std::int64_t total_records = 0;
  std::string status;
  std::optional<std::string> error;
};
// Every station's load, by city key.
Expected<std::vector<StationLoad>, Error> station_loads(Connection& conn);

struct ObservationTotals {
  std::int64_t observations = 0;
  std::int64_t climatology_entries = 0;
  std::int64_t cities = 0;  // with at least one observation
  // The first and last observation dates; nullopt when there are none or they cannot be read.
  std::optional<std::pair<std::string, std::string>> date_range;
};
// A count that cannot be read is 0.
ObservationTotals observation_totals(Connection& conn);

// The daily-high statistics of one city on one calendar day.
struct ClimatologyDay {
  std::string month_day;  // "MM-DD"
  double avg_high = 0;
  double std_high = 0;
  std::optional<double> min_high;
  std::optional<double> max_high;
  std::int64_t sample_count = 0;
  std::optional<double> p10_high;
  std::optional<double> p90_high;
  std::optional<double> avg_low;
};
// Every day of the city's climatology, by month and day.
Expected<std::vector<ClimatologyDay>, Error> climatology(Connection& conn, const std::string& city_key);
// One day of it; nullopt when the city has no statistics for that day.
Expected<std::optional<ClimatologyDay>, Error> climatology_day(Connection& conn, const std::string& city_key,
                                                               const std::string& month_day);

// One day of a station's history as the store keeps it: either value may be missing.
struct DailyObservation {
  std::string date;  // YYYY-MM-DD
  std::optional<double> high_f;
  std::optional<double> low_f;
};

// The last day stored for the city from this station; nullopt before its first.
Expected<std::optional<std::string>, Error> last_observation_date(Connection& conn, std::string_view city_key,
                                                                  std::string_view station_id);
// Stores the days (replacing any already stored for the city and date); answers how many.
Expected<std::int64_t, Error> store_observations(Connection& conn, std::string_view city_key,
                                                 std::string_view station_id,
                                                 std::span<const DailyObservation> days);
// Every stored day of the city, by date.
Expected<std::vector<DailyObservation>, Error> city_observations(Connection& conn, std::string_view city_key);

// Writes the station's row of the load log in place (adding it the first time), its dates and
// count taken from what the store holds for the station.
Expected<Done, Error> record_station_load(Connection& conn, std::string_view station_id, std::string_view city_key,
                                          std::string_view status, std::optional<std::string_view> error);

// Replaces the city's climatology with these days; run it inside a transaction.
Expected<Done, Error> replace_climatology(Connection& conn, std::string_view city_key,
                                          std::span<const ClimatologyDay> days);

}  // namespace moonwake::store
