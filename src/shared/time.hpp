// UTC instants and their text forms: RFC 3339 on the wire, "YYYY-MM-DD HH:MM:SS" in the store.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace moonwake {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

Time now();
// Milliseconds since the Unix epoch, as the exchange stamps and signs requests.
std::int64_t unix_millis(Time t);

// RFC 3339 in UTC ending in "Z"; a fraction only when not zero: 3 digits for whole
// milliseconds, 6 for whole microseconds, else 9. 2026-01-02T03:04:05.250Z.
std::string format_rfc3339(Time t);
// The same, with the zero offset written "+00:00".
std::string format_rfc3339_offset(Time t);
// The store's form: 2026-01-02 03:04:05 (UTC, whole seconds).
std::string format_sql_datetime(Time t);
// The store's date form: 2026-01-02 (the UTC date).
std::string format_sql_date(Time t);

// RFC 3339 with "T" (or "t") between date and time, any fraction and any offset ("Z" or ±HH:MM).
std::optional<Time> parse_rfc3339(std::string_view text);
// Exactly "%Y-%m-%d %H:%M:%S", taken as UTC.
std::optional<Time> parse_sql_datetime(std::string_view text);

// A time field of a record: written as format_rfc3339, read as parse_rfc3339.
struct UtcTime {
  Time value{};
  bool operator==(const UtcTime&) const = default;
};
void write_value(json::Writer& w, const UtcTime& t);
void read_value(const json::Value& v, const std::string& path, UtcTime& out);

}  // namespace moonwake
