/*
 * Answers lookups from a fixed table of stations and converts between date text, ticker codes,
 * instants and climate days. A caller finds its station by series or key, reads the day from a
 * ticker with settlement_day, then passes both to climate_day for the UTC window or to lead_days
 * for the distance from now. The day arithmetic rests on the station's fixed standard offset, so
 * no time zone database is consulted. Nothing here changes after start-up, and text that cannot be
 * read gives an empty optional.
 */
#include "engine/scanners/weather/stations.hpp"

#include <array>
#include <cstdio>

namespace moonwake::engine::weather {

namespace {

// Stations as the series' rules and the public station records name them; coordinates of the
// station's sensor, from its station record.
constexpr std::array<Station, 8> table = {{
    {"KXHIGHNY", "nyc", "New York City", "Central Park", "KNYC", "NYC", "USW00094728", 40.7789, -73.9692,
     "America/New_York", -300},
    {"KXHIGHCHI", "chi", "Chicago", "Midway", "KMDW", "MDW", "USW00014819", 41.7861, -87.7522, "America/Chicago",
     -360},
    {"KXHIGHMIA", "mia", "Miami", "Miami International", "KMIA", "MIA", "USW00012839", 25.7881, -80.3169,
     "America/New_York", -300},
    {"KXHIGHLAX", "lax", "Los Angeles", "Los Angeles International", "KLAX", "LAX", "USW00023174", 33.9381,
     -118.3889, "America/Los_Angeles", -480},
    {"KXHIGHAUS", "aus", "Austin", "Austin-Bergstrom", "KAUS", "AUS", "USW00013904", 30.1831, -97.6799,
     "America/Chicago", -360},
    {"KXHIGHDEN", "den", "Denver", "Denver International", "KDEN", "DEN", "USW00003017", 39.8466, -104.6562,
     "America/Denver", -420},
    {"KXHIGHPHIL", "phl", "Philadelphia", "Philadelphia International", "KPHL", "PHL", "USW00013739", 39.8733,
     -75.2268, "America/New_York", -300},
    {"KXHIGHTHOU", "hou", "Houston", "Houston Hobby", "KHOU", "HOU", "USW00012918", 29.6375, -95.2825,
     "America/Chicago", -360},
}};

// In calendar order, since settlement_day takes the index plus one as the month; the match is
// exact, so only capitals are read.
constexpr std::array<std::string_view, 12> months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const Station> stations() { return table; }

// The pointer leads into the constant table, so it stays valid for the whole run; an unknown
// series gives null, which the caller must check.
const Station* station_for_series(std::string_view series) {
  for (const auto& s : table) {
    if (s.series == series) return &s;
  }
  return nullptr;
}

const Station* station_by_key(std::string_view key) {
  for (const auto& s : table) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

std::string iso_date(Day day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return buf;
}

std::optional<Day> parse_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Takes digits alone, so a sign or a space fails; the length check above keeps every index in
  // bounds.
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (!digit(text[i])) return std::nullopt;
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  Day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)), std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  return day;
}

std::optional<Day> settlement_day(std::string_view ticker, std::string_view series) {
  // The 8 is the dash plus the seven characters of the date code; testing it first keeps the
  // indexing below within the ticker.
  if (ticker.size() < series.size() + 8 || ticker.substr(0, series.size()) != series || ticker[series.size()] != '-') {
    return std::nullopt;
  }
  std::string_view code = ticker.substr(series.size() + 1, 7);
  if (!digit(code[0]) || !digit(code[1]) || !digit(code[5]) || !digit(code[6])) return std::nullopt;
  unsigned month = 0;
  for (unsigned i = 0; i < months.size(); ++i) {
    if (code.substr(2, 3) == months[i]) month = i + 1;
  }
  if (month == 0) return std::nullopt;
  int year = 2000 + (code[0] - '0') * 10 + (code[1] - '0');
  unsigned d = static_cast<unsigned>((code[5] - '0') * 10 + (code[6] - '0'));
  Day day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{d}};
  if (!day.ok()) return std::nullopt;
  return day;
}

Window climate_day(const Station& station, Day day) {
  // The offset is negative west of Greenwich, so subtracting it moves midnight later: at -300 the
  // day starts at 05:00 UTC.
  Time start = Time{std::chrono::sys_days{day}} - std::chrono::minutes(station.standard_offset_minutes);
  return {start, start + std::chrono::hours(24)};
}

Day climate_day_of(const Station& station, Time t) {
  // At -300, 04:30 UTC on July 2 becomes 23:30 on July 1, so July 1 is returned.
  return Day{std::chrono::floor<std::chrono::days>(t + std::chrono::minutes(station.standard_offset_minutes))};
}

int lead_days(const Station& station, Day day, Time now) {
  // Negative once the day has passed; going through sys_days counts correctly across month ends.
  return static_cast<int>((std::chrono::sys_days{day} - std::chrono::sys_days{climate_day_of(station, now)}).count());
}

}  // namespace moonwake::engine::weather
