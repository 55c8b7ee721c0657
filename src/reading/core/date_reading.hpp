// The moment a date is written as, by the tool's reading rules: only forms
// that say which number is the day and which the month are dates
// (2024-01-05, Jan 5 2024, 5 January 2024, 2024-Jan-05), each optionally
// with a time of day and a zone. Day and month both as numbers before the
// year (01/05/2024) could be either way round: such a text is Ambiguous
// unless a date format of the user's reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::reading {

struct DateReading {
  enum class Kind : std::uint8_t { None, Moment, Ambiguous };
  Kind kind = Kind::None;
  // Microseconds since 1970-01-01 00:00 (negative before): a time with a
  // zone is taken in UTC, one without as written, a date alone is midnight.
  std::int64_t moment = 0;

  static DateReading none() { return {}; }
  static DateReading at(std::int64_t moment) { return {Kind::Moment, moment}; }
  static DateReading ambiguous() { return {Kind::Ambiguous, 0}; }
};

// The date `text` is written as in one of the tool's own forms. The text
// must be no placeholder.
DateReading read_date(std::string_view text);

// The same for the form programs write (2024-01-05T10:30:00+01:00, with
// or without the time, the seconds, their fraction or the zone), read in
// one pass; nothing for a text in another form, which read_date reads.
std::optional<DateReading> read_common_date(std::string_view text);

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;
// The moment of a valid date and time, `offset_seconds` east of UTC.
std::int64_t moment_of(std::int64_t year, unsigned month, unsigned day, std::int64_t hour,
                       std::int64_t minute, std::int64_t second, std::int64_t microsecond,
                       std::int64_t offset_seconds) noexcept;

}  // namespace vesk::reading
