// The daily-high series the weather scanner knows: for each, the station whose climate report
// settles it and where that station is, and the settlement day's window. The climate day runs
// midnight to midnight local standard time all year, so in summer it is 01:00 to 01:00 on the
// clock; a forecast aggregated over the civil day would read the wrong hours.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/time.hpp"

namespace moonwake::engine::weather {

struct Station {
  std::string_view series;        // KXHIGHNY
  std::string_view key;           // nyc: the city's key in the store and the analysis
  std::string_view name;          // New York City
  std::string_view station_name;  // Central Park
  std::string_view icao;          // KNYC: its observations at the weather service
  std::string_view cli;           // NYC: the location of its climate report (CLINYC)
  std::string_view ghcn;          // USW00094728: its daily history at NCEI
  double latitude = 0;
  double longitude = 0;
  std::string_view time_zone;     // America/New_York
  int standard_offset_minutes = 0;  // -300: local standard time is UTC−5
};

std::span<const Station> stations();
const Station* station_for_series(std::string_view series);
const Station* station_by_key(std::string_view key);

using Day = std::chrono::year_month_day;

// "2026-12-19"
std::string iso_date(Day day);
// "YYYY-MM-DD" read strictly; none for anything else or a day that does not exist.
std::optional<Day> parse_iso_date(std::string_view text);
// The settlement day an event's ticker names: KXHIGHNY-26DEC19 (and its markets' tickers) →
// 2026-12-19. Anything after the date code in the event's segment is allowed, so a ticker the
// exchange extends still reads. None when the ticker has no date code after the series.
std::optional<Day> settlement_day(std::string_view ticker, std::string_view series);

struct Window {
  Time start;  // local standard midnight, in UTC
  Time end;    // 24 hours later
};
Window climate_day(const Station& station, Day day);
// The climate day an instant falls in at the station.
Day climate_day_of(const Station& station, Time t);
// Whole days from the climate day of `now` to `day`: 0 on the settlement day itself.
int lead_days(const Station& station, Day day, Time now);

}  // namespace moonwake::engine::weather
