/*
 * Checks time text in both directions: instants are written and read back at different precisions,
 * offsets are turned into UTC, and the SQL form is held to one pattern. Expected instants come
 * from calendar fields through a small helper rather than from the parser, so a parsing mistake
 * cannot cancel itself out. Refused text must give an empty optional.
 */
#include "shared/time.hpp"

#include <gtest/gtest.h>

namespace moonwake {
namespace {

using namespace std::chrono;

// Fields are added up without range checks, so an hour of 24 would roll into the next day.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = nanoseconds{0}) {
  return Time{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + frac;
}

TEST(Rfc3339, FractionDigitsFollowThePrecision) {
  struct Case {
    nanoseconds frac;
    const char* text;
  };
  // Fractions come in groups of none, three, six or nine digits, the shortest that loses nothing:
  // 250 ms is .250.
  const Case cases[] = {
      {nanoseconds{0}, "2026-03-04T05:06:07Z"},
      {milliseconds{250}, "2026-03-04T05:06:07.250Z"},
      {milliseconds{1}, "2026-03-04T05:06:07.001Z"},
      {microseconds{250001}, "2026-03-04T05:06:07.250001Z"},
      {nanoseconds{250000001}, "2026-03-04T05:06:07.250000001Z"},
      {nanoseconds{999999999}, "2026-03-04T05:06:07.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(at(2026, 3, 4, 5, 6, 7, c.frac)), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), at(2026, 3, 4, 5, 6, 7, c.frac)) << c.text;
  }
  EXPECT_EQ(format_rfc3339_offset(at(2026, 3, 4, 5, 6, 7, milliseconds{5})), "2026-03-04T05:06:07.005+00:00");
  // The fraction is cut, not rounded: 999 ms leaves the second at 07.
  EXPECT_EQ(format_sql_datetime(at(2026, 3, 4, 5, 6, 7, milliseconds{999})), "2026-03-04 05:06:07");
}

TEST(Rfc3339, ParsesOffsetsIntoUtc) {
  struct Case {
    const char* text;
    std::optional<Time> value;
  };
  // The offset is subtracted, so 00:30 at +01:00 is 23:30 the day before. A tenth fraction digit
  // is dropped.
  const Case cases[] = {
      {"2026-01-01T00:30:00+01:00", at(2025, 12, 31, 23, 30, 0)},
      {"2026-01-01T00:30:00-05:30", at(2026, 1, 1, 6, 0, 0)},
      {"2026-01-01t00:30:00z", at(2026, 1, 1, 0, 30, 0)},
      {"2024-02-29T12:00:00.5Z", at(2024, 2, 29, 12, 0, 0, milliseconds{500})},
      {"2024-02-29T12:00:00.1234567891Z", at(2024, 2, 29, 12, 0, 0, nanoseconds{123456789})},
      {"2026-01-01 00:30:00Z", std::nullopt},
      {"2026-01-01T00:30:00", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {"2026-1-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.value) << c.text;
}

TEST(SqlDatetime, ExactPatternOnly) {
  EXPECT_EQ(parse_sql_datetime("2026-12-15 03:04:05"), at(2026, 12, 15, 3, 4, 5));
  for (const char* bad : {"2026-12-15T03:04:05", "2026-12-15 03:04:05.1", "2026-12-15", "2026-12-15 3:04:05", ""}) {
    EXPECT_FALSE(parse_sql_datetime(bad)) << bad;
  }
}

}  // namespace
}  // namespace moonwake
