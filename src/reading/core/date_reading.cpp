/*
 * Reads dates written in the tool's own forms into microseconds since 1970. read_date strips the
 * text and first tries read_iso_date_time, a single hand-written pass over the fixed-width form
 * programs write. Otherwise it turns the text into code points and runs them against the four date
 * patterns of Forms, which are built once on first use, in order. The first pattern that matches
 * decides: read_match turns its captured groups into DateFields, and moment_of_fields checks them
 * and computes the moment. Only when no date pattern matches is the swappable pattern tried, and a
 * match there yields Ambiguous without looking at its numbers.
 */
#include "reading/core/date_reading.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reading/core/characters.hpp"
#include "reading/core/pattern_machine.hpp"

namespace vesk::reading {

namespace {

// Group numbers shared by every pattern. Match finds the start and end of group g at 2*g and 2*g+1
// in its offsets, so each value must stay below Pattern::max_groups. Match::has treats a negative
// start as a group that took no part.
enum Group : int {
  Year,
  Separator,
  Month,
  Day,
  MonthName,
  Weekday,
  Hour,
  Minute,
  Second,
  SecondFraction,
  Meridiem,
  Zone,
};

constexpr std::int64_t microseconds_per_second = 1'000'000;

// The pieces the forms are made of.
struct Pieces {
  // Every call appends to this pattern, so the order of calls in Forms is the order the text must
  // follow.
  Pattern& p;

  void digits(std::size_t min, std::size_t max) {
    p.repeat(min, max, [&] { p.of_class(CharClass::Digit); });
  }
  void letters(std::size_t min, std::size_t max) {
    p.repeat(min, max, [&] { p.of_class(CharClass::AsciiLetter); });
  }
  void spaces() { p.any_number([&] { p.of_class(CharClass::Space); }); }
  void some_space() { p.one_or_more([&] { p.of_class(CharClass::Space); }); }

  // H:MM[:SS[.ffffff]] [am/pm] [zone]
  void time() {
    // The hour takes one or two digits and the minutes exactly two, so 9:05 and 09:05 match but
    // 9:5 does not; the range of each is checked later in moment_of_fields.
    p.group(Hour, [&] { digits(1, 2); });
    p.character(U':');
    p.group(Minute, [&] { digits(2, 2); });
    p.optional([&] {
      p.character(U':');
      p.group(Second, [&] { digits(2, 2); });
      p.optional([&] {
        p.one_of(U".,");
        // Any number of fraction digits is captured; microseconds_of keeps only the first six.
        p.group(SecondFraction, [&] { p.one_or_more([&] { p.of_class(CharClass::Digit); }); });
      });
    });
    p.optional([&] {
      spaces();
      // Takes am, PM, a.m. and p.M. alike; read_match looks only at the first letter.
      p.group(Meridiem, [&] {
        p.one_of(U"AaPp");
        p.optional([&] { p.character(U'.'); });
        p.one_of(U"Mm");
        p.optional([&] { p.character(U'.'); });
      });
    });
    p.optional([&] {
      spaces();
      p.group(Zone, [&] {
        // Z, UTC and GMT capture no digits, so read_match leaves the offset at zero. The signed
        // form takes hours and optional minutes, with or without a colon, as in +01, -0530 or
        // +05:30.
        p.either({[&] { p.character(U'Z'); }, [&] { p.literal(U"UTC"); },
                  [&] { p.literal(U"GMT"); },
                  [&] {
                    p.one_of(U"-+\u2212");
                    digits(2, 2);
                    p.optional([&] {
                      p.optional([&] { p.character(U':'); });
                      digits(2, 2);
                    });
                  }});
      });
    });
  }
  // After a date: a time after "T" or white space (", " and "at " allowed).
  void after_date() {
    p.optional([&] {
      // T must follow the date directly, as in 2024-01-05T10:30; otherwise at least one space is
      // needed, optionally after a comma, then an optional "at", as in January 1, 2000 at 10:30.
      p.either({[&] { p.character(U'T'); },
                [&] {
                  p.optional([&] { p.character(U','); });
                  some_space();
                }});
      p.optional([&] {
        p.literal(U"at");
        some_space();
      });
      time();
    });
  }
  void day() {
    p.group(Day, [&] { digits(1, 2); });
    // st, nd, rd or th may follow the day, as in 1st or 22nd.
    p.optional([&] {
      p.either({[&] { p.literal(U"st"); }, [&] { p.literal(U"nd"); }, [&] { p.literal(U"rd"); },
                [&] { p.literal(U"th"); }});
    });
  }
  void month_name() {
    // Three to nine letters, the range from jan to september; read_match then checks the word with
    // month_of_name.
    p.group(MonthName, [&] { letters(3, 9); });
    p.optional([&] { p.character(U'.'); });
  }
  void year() {
    p.group(Year, [&] { digits(4, 4); });
  }
  void weekday() {
    p.optional([&] {
      // The weekday is optional as a whole, and when present it needs white space after it, as in
      // Sat, Jan 1 2000. Only the word itself is checked, by is_weekday.
      p.group(Weekday, [&] { letters(3, 9); });
      p.optional([&] { p.character(U'.'); });
      p.optional([&] { p.character(U','); });
      some_space();
    });
  }
  // Between the parts of a date: "-" or "/" with white space around, white
  // space, or nothing after a full stop.
  void part() {
    // The three ways are alternatives, so 01-Jan-2000, 01 Jan 2000 and 1 Jan.2000 each fit.
    p.either({[&] {
                spaces();
                p.one_of(U"-/");
                spaces();
              },
              [&] { some_space(); },
              [&] {
                p.after_full_stop();
                spaces();
              }});
  }
  void comma() {
    p.optional([&] { p.character(U','); });
  }
};

struct Forms {
  // read_date tries these in order; swappable is tried only when none of them matches.
  std::array<Pattern, 4> dates;
  Pattern swappable;

  Forms() {
    {  // 2024-01-05, 2024/1/5, 2024.01.05
      Pieces f{dates[0]};
      f.year();
      // The separator is captured so that same_as can require the second to be the same character:
      // 2024-01-05 and 2024.01.05 match, 2024-01/05 does not.
      f.p.group(Separator, [&] { f.p.one_of(U"-/."); });
      f.p.group(Month, [&] { f.digits(1, 2); });
      f.p.same_as(Separator);
      f.p.group(Day, [&] { f.digits(1, 2); });
      f.after_date();
    }
    {  // Jan 1 2000, January 1, 2000, Sat, Jan 1st, 2000 10:30
      Pieces f{dates[1]};
      f.weekday();
      f.month_name();
      f.part();
      f.day();
      f.comma();
      f.part();
      f.year();
      f.after_date();
    }
    {  // 1 January 2000, 01-Jan-2000, 1st of January, 2000
      Pieces f{dates[2]};
      f.weekday();
      f.day();
      f.p.optional([&] {
        f.some_space();
        f.p.literal(U"of");
      });
      f.part();
      f.month_name();
      f.comma();
      f.part();
      f.year();
      f.after_date();
    }
    {  // 2000-Jan-01, 2000 January 1
      Pieces f{dates[3]};
      f.year();
      f.part();
      f.month_name();
      f.part();
      f.day();
      f.after_date();
    }
    {  // 01/05/2024: day and month either way round
      Pieces f{swappable};
      // Neither number is put in a group: any match is reported as Ambiguous whatever its numbers
      // are, and the year here may have two to four digits.
      f.digits(1, 2);
      f.p.group(Separator, [&] { f.p.one_of(U"-/."); });
      f.digits(1, 2);
      f.p.same_as(Separator);
      f.digits(2, 4);
      f.after_date();
    }
  }
};

const Forms& forms() {
  // Built on the first call and shared by all later ones; a function-local static is initialised
  // once, even when threads call at the same time.
  static const Forms built;
  return built;
}

struct Match {
  std::span<const char32_t> text;
  std::array<std::ptrdiff_t, 2 * Pattern::max_groups> groups;

  bool has(Group g) const { return groups[2 * g] >= 0; }
  std::span<const char32_t> of(Group g) const {
    return text.subspan(static_cast<std::size_t>(groups[2 * g]),
                        static_cast<std::size_t>(groups[2 * g + 1] - groups[2 * g]));
  }
  std::int64_t number(Group g) const {
    std::int64_t value = 0;
    // Assumes the group holds only ASCII digits, which every group it is called on does by its
    // pattern.
    for (const char32_t c : of(g)) value = value * 10 + static_cast<std::int64_t>(c - U'0');
    return value;
  }
  std::string folded(Group g) const {
    std::string word;
    // The cast to char keeps only the low byte; the groups folded here, MonthName and Weekday, are
    // made only of ASCII letters.
    for (const char32_t c : of(g)) word.push_back(ascii_lower(static_cast<char>(c)));
    return word;
  }
};

unsigned month_of_name(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, unsigned>, 25> months = {{
      {"jan", 1},  {"january", 1},  {"feb", 2},  {"february", 2},  {"mar", 3},
      {"march", 3}, {"apr", 4},     {"april", 4}, {"may", 5},      {"jun", 6},
      {"june", 6},  {"jul", 7},     {"july", 7},  {"aug", 8},      {"august", 8},
      {"sep", 9},   {"sept", 9},    {"september", 9}, {"oct", 10}, {"october", 10},
      {"nov", 11},  {"november", 11}, {"dec", 12}, {"december", 12}, {"", 0},
  }};
  for (const auto& [word, month] : months) {
    // Compares whole words, so janu names no month; 0 means no month, and read_match turns that
    // into None.
    if (!word.empty() && word == name) return month;
  }
  return 0;
}

bool is_weekday(const std::string& name) {
  static constexpr std::array<std::string_view, 19> weekdays = {
      "mon", "monday", "tue", "tues", "tuesday", "wed", "wednesday", "thu", "thur", "thurs",
      "thursday", "fri", "friday", "sat", "saturday", "sun", "sunday", "", ""};
  for (const std::string_view word : weekdays) {
    if (!word.empty() && word == name) return true;
  }
  return false;
}

// The numbers of a date as written, before they are checked.
struct DateFields {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  bool has_time = false;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  std::int64_t microsecond = 0;
  char meridiem = 0;  // 'a', 'p' or none
  int zone_sign = 0;  // 0: no offset (none, Z, UTC, GMT)
  std::int64_t zone_hours = 0;
  std::int64_t zone_minutes = 0;
};

// Any number out of range makes the whole text None instead of carrying over: 2023-02-29 is None
// because days_in_month(2023, 2) is 28.
DateReading moment_of_fields(DateFields f) {
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > days_in_month(f.year, static_cast<unsigned>(f.month))) {
    return DateReading::none();
  }
  // With am or pm the hour must be 1 to 12: 12 am becomes 0, 12 pm stays 12, and 1 pm becomes 13.
  if (f.meridiem != 0) {
    if (f.hour < 1 || f.hour > 12) return DateReading::none();
    f.hour = f.hour % 12 + (f.meridiem == 'p' ? 12 : 0);
  }
  // No field can be negative, since each comes from digits; a second of 60 is rejected.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return DateReading::none();
  if (f.zone_hours > 23 || f.zone_minutes > 59) return DateReading::none();
  // A zone_sign of 0 gives offset 0 for Z, UTC, GMT or no zone; +05:30 gives 19800 seconds, which
  // moment_of subtracts.
  const std::int64_t offset = f.zone_sign * (f.zone_hours * 3600 + f.zone_minutes * 60);
  return DateReading::at(moment_of(f.year, static_cast<unsigned>(f.month),
                                   static_cast<unsigned>(f.day), f.hour, f.minute, f.second,
                                   f.microsecond, offset));
}

// Microseconds from the digits of a fraction of a second: the first six,
// padded with zeros.
template <class Digits>
std::int64_t microseconds_of(const Digits& digits) {
  std::int64_t value = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    // Digits past the sixth are dropped, not rounded: 5 gives 500000, and 1234567 gives 123456.
    value = value * 10 + (i < digits.size() ? static_cast<std::int64_t>(digits[i] - '0') : 0);
  }
  return value;
}

DateReading read_match(const Match& m) {
  if (m.has(Weekday) && !is_weekday(m.folded(Weekday))) return DateReading::none();
  DateFields f;
  // A month name takes the place of Month; no form has both.
  if (m.has(MonthName)) {
    f.month = month_of_name(m.folded(MonthName));
    if (f.month == 0) return DateReading::none();
  } else {
    f.month = m.number(Month);
  }
  f.year = m.number(Year);
  f.day = m.number(Day);
  if (m.has(Hour)) {
    f.has_time = true;
    f.hour = m.number(Hour);
    f.minute = m.number(Minute);
    f.second = m.has(Second) ? m.number(Second) : 0;
    if (m.has(Meridiem)) {
      // The group always starts with one of AaPp, so its first code point decides.
      const char32_t first = m.of(Meridiem)[0];
      f.meridiem = first == U'P' || first == U'p' ? 'p' : 'a';
    }
    if (m.has(SecondFraction)) f.microsecond = microseconds_of(m.of(SecondFraction));
    if (m.has(Zone)) {
      const std::span<const char32_t> zone = m.of(Zone);
      // Z, UTC and GMT leave zone_sign at 0. Otherwise colons are skipped and the two or four
      // digits are collected: +0530 and +05:30 both give 0,5,3,0, that is 5 hours and 30 minutes.
      // With two digits count is 2 and the minutes stay 0, and U+2212 counts as minus.
      if (zone[0] == U'-' || zone[0] == U'+' || zone[0] == 0x2212) {
        std::int64_t digits[4] = {0, 0, 0, 0};
        std::size_t count = 0;
        for (std::size_t i = 1; i < zone.size(); ++i) {
          if (zone[i] != U':') digits[count++] = static_cast<std::int64_t>(zone[i] - U'0');
        }
        f.zone_sign = zone[0] == U'+' ? 1 : -1;
        f.zone_hours = digits[0] * 10 + digits[1];
        f.zone_minutes = count == 4 ? digits[2] * 10 + digits[3] : 0;
      }
    }
  }
  return moment_of_fields(f);
}

// The form programs write, read without the matcher: YYYY-MM-DD, then "T"
// or a space and HH:MM, optionally :SS and .fraction, then optionally Z or
// +HH:MM / -HH:MM, all ASCII. Each such text matches the first form in one
// way only. Nothing for any other text.
std::optional<DateReading> read_iso_date_time(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t p = 0;
  const auto number = [&](std::size_t digits, std::int64_t& value) {
    if (p + digits > n) return false;
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (!is_ascii_digit(text[p + i])) return false;
      value = value * 10 + (text[p + i] - '0');
    }
    p += digits;
    return true;
  };
  const auto take = [&](char c) {
    if (p < n && text[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  DateFields f;
  // Widths are fixed here, so 2024-1-5 fails this pass and is left to the patterns.
  if (!number(4, f.year) || !take('-') || !number(2, f.month) || !take('-') || !number(2, f.day)) {
    return std::nullopt;
  }
  // A date alone stops here with hour, minute and second at zero, that is midnight.
  if (p < n) {
    if (!take('T') && !take(' ')) return std::nullopt;
    f.has_time = true;
    if (!number(2, f.hour) || !take(':') || !number(2, f.minute)) return std::nullopt;
    if (take(':')) {
      if (!number(2, f.second)) return std::nullopt;
      if (take('.')) {
        const std::size_t start = p;
        while (p < n && is_ascii_digit(text[p])) ++p;
        if (p == start) return std::nullopt;
        f.microsecond = microseconds_of(text.substr(start, p - start));
      }
    }
    // Z adds no offset. A signed zone needs the colon, so +0100 returns nothing here and read_date
    // falls back to the patterns, which take it.
    if (take('Z')) {
    } else if (p < n && (text[p] == '+' || text[p] == '-')) {
      f.zone_sign = text[p] == '+' ? 1 : -1;
      ++p;
      if (!number(2, f.zone_hours) || !take(':') || !number(2, f.zone_minutes)) return std::nullopt;
    }
    // Any text left after the zone makes this pass return nothing.
    if (p != n) return std::nullopt;
  }
  // A text that fits this form but names no moment, such as 2024-13-01, still returns a value
  // (None), so read_date does not try the patterns, which would reject it the same way.
  return moment_of_fields(f);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  // Years are counted from March, so the leap day is the last day of its year and January and
  // February belong to the year before. era is the 400-year cycle of 146097 days, rounded down for
  // negative years. For 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306, day_of_era
  // 135080, and 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // The month index runs from 0 for March to 11 for February, and (153*m+2)/5 gives the days
  // before month m in that March-based year.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12; moment_of_fields checks this before it calls.
  return month == 2 && leap ? 29 : days[month - 1];
}

std::int64_t moment_of(std::int64_t year, unsigned month, unsigned day, std::int64_t hour,
                       std::int64_t minute, std::int64_t second, std::int64_t microsecond,
                       std::int64_t offset_seconds) noexcept {
  // offset_seconds is east of UTC and subtracted, so 10:30 at +01:00 is 09:30 UTC.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
                               minute * 60 + second - offset_seconds;
  return seconds * microseconds_per_second + microsecond;
}

std::optional<DateReading> read_common_date(std::string_view text) {
  // Strips white space here because read_iso_date_time expects none around the text.
  return read_iso_date_time(strip_space(text));
}

DateReading read_date(std::string_view text) {
  text = strip_space(text);
  // Every form begins with a digit or a letter, so any other start is None without running a
  // pattern.
  if (text.empty() || !(is_ascii_digit(text[0]) || is_ascii_letter(text[0]))) {
    return DateReading::none();
  }
  if (const std::optional<DateReading> common = read_iso_date_time(text)) return *common;
  // The code points of the text, on the stack for every usual date.
  std::array<char32_t, 96> inline_points;
  std::vector<char32_t> heap_points;
  std::size_t count = 0;
  char32_t* points = inline_points.data();
  // Each code point takes at least one byte, so text.size() entries are always enough; the heap is
  // used only past 96 bytes.
  if (text.size() > inline_points.size()) {
    heap_points.resize(text.size());
    points = heap_points.data();
  }
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    points[count++] = c.value;
    at += c.size;
  }
  Match m{{points, count}, {}};
  for (const Pattern& form : forms().dates) {
    // The first form that matches decides, even when read_match then finds no moment; later forms
    // are not tried.
    if (form.matches(m.text, m.groups)) return read_match(m);
  }
  // Reached only when no date form matches, so 2024/01/05 is read by the first form, never as
  // Ambiguous.
  if (forms().swappable.matches(m.text, m.groups)) return DateReading::ambiguous();
  return DateReading::none();
}

}  // namespace vesk::reading
