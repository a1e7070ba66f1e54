// The daily history of each settlement station, loaded from NCEI into the store in the
// background, and the climatology of the daily high computed from it: what a day's high has
// been at the station around that calendar day over every year it reported.
//
// The load never blocks anyone: it runs on its own thread, writes one short transaction per
// piece fetched, and resumes after the last stored day, so a restart or a failure costs only
// the piece that was in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/scanners/weather/stations.hpp"
#include "engine/sources/weather/clients.hpp"
#include "shared/expected.hpp"
#include "shared/time.hpp"
#include "store/noaa.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::sources::weather {

// The engine_state key of the load's overall state.
inline constexpr std::string_view ingestion_status_key = "noaa_ingestion_status";

// Days on each side of a calendar day whose observations its statistics take in.
inline constexpr int climatology_half_window = 7;

struct StationHistory {
  std::string city_key;
  std::string station_id;  // GHCN-Daily id
};

// Every station of the weather scanner's table.
std::vector<StationHistory> scanner_stations();

struct IngestionOptions {
  // The first day asked for a station with nothing stored: earlier than any settlement
  // station's record begins, so each brings every year it has.
  std::string first_date = "1850-01-01";
  // Calendar years per request. The access service publishes no limit per request; a piece of
  // fifty years is about 18,000 days, a megabyte or two of JSON, so a station takes four.
  int piece_years = 50;
  // How often a finished load runs again for the new days, and how soon after a failure.
  std::chrono::milliseconds period = std::chrono::hours(24);
  std::chrono::milliseconds retry_period = std::chrono::minutes(15);
  // The clock whose UTC date is the last day asked for; unset: the system clock.
  std::function<Time()> clock;
};

struct IngestionPass {
  int stations_total = 0;
  int stations_complete = 0;
  std::vector<std::string> errors;  // one per station that failed: "nyc USW00094728: …"
  std::int64_t days_stored = 0;
  bool stopped = false;
};

class ClimatologyIngestion {
 public:
  ClimatologyIngestion(std::shared_ptr<store::Pool> pool, std::shared_ptr<NceiClient> client,
                       std::vector<StationHistory> stations = scanner_stations(), IngestionOptions options = {});
  ~ClimatologyIngestion();
  ClimatologyIngestion(const ClimatologyIngestion&) = delete;
  ClimatologyIngestion& operator=(const ClimatologyIngestion&) = delete;

  // Runs a pass at once on its own thread, then again every period.
  void start();
  // Ends the running pass after the request in flight, which the client's stop() cuts short.
  // The ingestion does not start again afterwards.
  void stop();
  // One pass over every station on the caller's thread.
  IngestionPass run_once();

 private:
  enum class Load { complete, failed, stopped };
  struct StationOutcome {
    Load load = Load::complete;
    std::string error;
    std::int64_t days_stored = 0;
  };

  StationOutcome load_station(const StationHistory& station, std::chrono::year_month_day today);
  Expected<Done, std::string> rebuild_climatology(const std::string& city_key);
  void write_status(std::string_view status, const IngestionPass& pass);
  void note_station(const StationHistory& station, std::string_view status, std::optional<std::string_view> error);
  bool stopping() const;
  Time clock() const;

  std::shared_ptr<store::Pool> pool_;
  std::shared_ptr<NceiClient> client_;
  std::vector<StationHistory> stations_;
  IngestionOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The daily-high statistics of every calendar day, "01-01" to "12-31" with "02-29", each over
// the observations within `half_window` days of it in any year. Days are counted on the
// calendar of a leap year, so 02-29 is a day of every window that spans it, observed or not.
// A day with fewer than two highs gets no row (its spread is unknown).
std::vector<store::ClimatologyDay> compute_climatology(std::span<const store::DailyObservation> observations,
                                                       int half_window = climatology_half_window);

// The linear-interpolated percentile (0 ≤ p ≤ 1) of values sorted ascending; NaN when empty.
double percentile(std::span<const double> sorted, double p);

// What the scanner reads: the stored climatology of the city on the day's calendar day.
Expected<std::optional<store::ClimatologyDay>, store::Error> climatology_on(store::Pool& pool,
                                                                            const std::string& city_key,
                                                                            engine::weather::Day day);

}  // namespace moonwake::engine::sources::weather
