/*
 * Converts UTC times to and from RFC 3339 and SQL text, and gives UtcTime its JSON form. The text
 * writers share format, and the parsers share date_and_time, which moves a cursor through the
 * text. Each parser then handles what may follow the seconds and requires the cursor to end at the
 * end of the text. Offsets are subtracted while reading, so a parsed Time is in UTC whatever zone
 * its text named.
 */
#include "shared/time.hpp"


namespace moonwake {

using namespace std::chrono;

// The system clock's own tick differs between platforms, so it is cast to nanoseconds, the unit
// that format takes apart.
Time now() { return time_point_cast<nanoseconds>(system_clock::now()); }

namespace {

// Writes n digits of v, zero-padded.
char* put_digits(char* p, long long v, int n) {
  // Fills from the last digit backwards and writes no terminator. v must not be negative, and
  // digits beyond n are dropped.
  for (int k = n - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

std::string format(Time t, bool with_fraction, std::string_view zone) {
  // floor and not a cast: for a time before 1970 a cast would truncate to the following day and
  // leave a negative time of day.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  // The longest text built here is 29 characters, 19 for date and time and 10 for the fraction;
  // the zone is appended to the string afterwards.
  char buf[48];
  char* p = buf;
  p = put_digits(p, static_cast<int>(ymd.year()), 4);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = put_digits(p, tod.hours().count(), 2);
  *p++ = ':';
  p = put_digits(p, tod.minutes().count(), 2);
  *p++ = ':';
  p = put_digits(p, tod.seconds().count(), 2);
  long long nanos = tod.subseconds().count();
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: half a second is
  // written ".500", and a whole second has no fraction.
  if (with_fraction && nanos != 0) {
    *p++ = '.';
    if (nanos % 1'000'000 == 0) {
      p = put_digits(p, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      p = put_digits(p, nanos / 1'000, 6);
    } else {
      p = put_digits(p, nanos, 9);
    }
  }
  std::string out(buf, p);
  out += zone;
  return out;
}

// Reads exactly n digits at text[pos]; advances pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
  // On failure pos stays where it was; it moves only once all n digits are read.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD?HH:MM:SS" where ? is one of separators; leaves pos after the seconds.
std::optional<Time> date_and_time(std::string_view text, std::size_t& pos, std::string_view separators) {
  auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  auto d = digits(text, pos, 2);
  // The length test must come before text[pos] is read.
  if (!d || pos >= text.size() || separators.find(text[pos]) == std::string_view::npos) return std::nullopt;
  ++pos;
  auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;
  year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Two digits can reach 99, so only the upper limits need checking. A leap second, written as 60,
  // is refused, and ok() rejects dates such as 30 February.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return Time{sys_days{ymd}} + hours{*h} + minutes{*mi} + seconds{*s};
}

}  // namespace

std::int64_t unix_millis(Time t) {
  // duration_cast truncates toward zero, so a time before 1970 with a part of a millisecond moves
  // toward the epoch.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string format_rfc3339(Time t) { return format(t, true, "Z"); }
std::string format_rfc3339_offset(Time t) { return format(t, true, "+00:00"); }
std::string format_sql_datetime(Time t) {
  std::string s = format(t, false, "");
  // The date takes indexes 0 to 9, so index 10 is the 'T' that format wrote.
  s[10] = ' ';
  return s;
}

std::string format_sql_date(Time t) { return format(t, false, "").substr(0, 10); }

std::optional<Time> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto t = date_and_time(text, pos, "Tt");
  if (!t) return std::nullopt;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are still consumed but not counted, so finer fractions are cut off
      // and not rounded.
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (std::size_t k = pos - start; k < 9; ++k) nanos *= 10;
    *t += nanoseconds{nanos};
  }
  // A zone is required; a time without one is refused and not taken as UTC.
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    // Local time east of UTC is ahead of it, so a positive offset is subtracted: 12:00:00+02:00
    // becomes 10:00 UTC.
    int sign = text[pos] == '+' ? 1 : -1;
    ++pos;
    auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    *t -= sign * (hours{*oh} + minutes{*om});
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return t;
}

std::optional<Time> parse_sql_datetime(std::string_view text) {
  std::size_t pos = 0;
  auto t = date_and_time(text, pos, " ");
  // The text must end right after the seconds, so a fraction or a zone is refused.
  if (!t || pos != text.size()) return std::nullopt;
  return t;
}

void write_value(json::Writer& w, const UtcTime& t) { w.string(format_rfc3339(t.value)); }

void read_value(const json::Value& v, const std::string& path, UtcTime& out) {
  if (v.kind != json::Value::Kind::String) json::fail_type(v, path, "an RFC 3339 time");
  auto t = parse_rfc3339(v.string);
  // json::fail must not return, since the next line reads *t.
  if (!t) json::fail(path, "invalid value: " + v.describe() + ", expected an RFC 3339 time");
  out.value = *t;
}

}  // namespace moonwake
