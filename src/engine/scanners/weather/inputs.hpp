// From the sources' hourly and interval data to the model's inputs for one station's climate
// day: each source's maximum over the day's hours (in UTC, local standard midnight to midnight),
// the ensembles' member maxima, the day's observed maximum so far and the station's climatology.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/scanners/weather/model.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "engine/sources/weather/feed.hpp"

namespace moonwake::engine::weather {

struct SourceError {
  std::string source;
  std::string error;
};

struct ClimateNormal {
  double avg_high = 0;
  double std_high = 0;
  std::int64_t sample_count = 0;
};

// Where an input came from, for the archive: when the reading it was taken from was issued, and
// for an ensemble its own members and their spread.
struct InputOrigin {
  std::optional<Time> issued_at;
  std::optional<std::size_t> members;
  std::optional<double> spread;
};

struct DayInputs {
  std::vector<Input> inputs;
  std::vector<InputOrigin> origins;  // one per input, in their order
  std::optional<Ensemble> ensemble;  // every member of every ensemble, pooled around each model's mean
  std::optional<double> observed_max;
  std::optional<double> low;  // the lowest hourly forecast of the day, for the forecast record
  std::vector<SourceError> errors;
};

// The highest value over [start, end) of values that hold over intervals: any interval that
// overlaps the window counts; none when the intervals cover less than `coverage` of it.
std::optional<double> interval_max(const std::vector<sources::weather::Interval>& values, Window window,
                                   double coverage = 0.75);
// The highest of hourly values at instants in [start, end); none with fewer than `least` of them.
std::optional<double> hourly_max(const std::vector<Time>& times, const std::vector<double>& values, Window window,
                                 std::size_t least = 18);

DayInputs gather(const Station& station, Day day, Time now, const sources::weather::FeedSnapshot& feed,
                 const sources::weather::FeedOptions& names, const std::optional<ClimateNormal>& normal);

}  // namespace moonwake::engine::weather
