/*
 * Compiles a strptime-style format into a Pattern and reads dates and times with it. compile walks
 * the format by code point: a run of white space becomes one-or-more spaces, other ASCII
 * characters match without regard to case, and each %-directive becomes a numbered capture group
 * whose letter is kept in directives_. read decodes the text into code points and requires the
 * pattern to match all of it. It then turns each group's text into calendar fields, the zone
 * offset and the 12-hour adjustment, and checks the date before building the moment. read_date
 * tries a format first and falls back to reading without one.
 */
#include "reading/core/date_format.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "reading/core/characters.hpp"

namespace vesk::reading {

namespace {

using Digit = CharClass;

// The names strptime matches in the C locale, longest first (in their
// order where the lengths are equal), as its patterns list them.
constexpr std::array<std::u32string_view, 7> full_weekdays = {
    U"wednesday", U"thursday", U"saturday", U"tuesday", U"monday", U"friday", U"sunday"};
// Every short name has three letters, and no two are alike, so at most one of them can match at a
// given place.
constexpr std::array<std::u32string_view, 7> short_weekdays = {U"mon", U"tue", U"wed", U"thu",
                                                               U"fri", U"sat", U"sun"};
constexpr std::array<std::u32string_view, 12> full_months = {
    U"september", U"february", U"november", U"december", U"january", U"october",
    U"august",    U"march",    U"april",    U"june",     U"july",    U"may"};
constexpr std::array<std::u32string_view, 12> short_months = {
    U"jan", U"feb", U"mar", U"apr", U"may", U"jun", U"jul", U"aug", U"sep", U"oct", U"nov", U"dec"};
// Calendar order, so an index plus one is the month number; the lists above are in matching order
// instead.
constexpr std::array<std::u32string_view, 12> months_in_order = {
    U"january", U"february", U"march",     U"april",   U"may",      U"june",
    U"july",    U"august",   U"september", U"october", U"november", U"december"};

// One character of the format, matched as the patterns of strptime match
// it (they ignore case: an ASCII letter also matches the letters beyond
// ASCII that case-fold with it).
void either_case(Pattern& p, char32_t c) {
  // An upper-case ASCII letter is lowered first, so "A" and "a" in a format build the same set.
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  if (c < U'a' || c > U'z') {
    p.character(c);
    return;
  }
  std::u32string cases = {c, c - U'a' + U'A'};
  // Besides the ASCII pair, "i", "k" and "s" also accept the extra letters added here, so a
  // format's "I" matches these as well.
  if (c == U'i') cases += U"\u0130\u0131";
  if (c == U'k') cases += U"\u212A";
  if (c == U's') cases += U"\u017F";
  p.one_of(std::move(cases));
}

template <std::size_t N>
void names(Pattern& p, const std::array<std::u32string_view, N>& list) {
  std::vector<std::function<void()>> alternatives;
  // Pattern::either takes a list; build it from the names in order.
  const auto word = [&p](std::u32string_view name) {
    return [&p, name] {
      for (const char32_t c : name) either_case(p, c);
    };
  };
  // Weekday lists have seven names and month lists twelve; each name becomes one alternative of
  // p.either, in list order.
  if constexpr (N == 7) {
    p.either({word(list[0]), word(list[1]), word(list[2]), word(list[3]), word(list[4]),
              word(list[5]), word(list[6])});
  } else {
    p.either({word(list[0]), word(list[1]), word(list[2]), word(list[3]), word(list[4]),
              word(list[5]), word(list[6]), word(list[7]), word(list[8]), word(list[9]),
              word(list[10]), word(list[11])});
  }
}

void one(Pattern& p, std::u32string chars) { p.one_of(std::move(chars)); }
void any_digit(Pattern& p) { p.of_class(CharClass::AnyDigit); }

// The pattern of one directive, as strptime writes it.
bool directive(Pattern& p, char d) {
  switch (d) {
    // Also matches a space before a single digit, as in " 5"; read drops that space before
    // converting.
    case 'd':  // 3[0-1]|[1-2]\d|0[1-9]|[1-9]| [1-9]
      p.either({[&] { p.character(U'3'); one(p, U"01"); },
                [&] { one(p, U"12"); any_digit(p); },
                [&] { p.character(U'0'); one(p, U"123456789"); },
                [&] { one(p, U"123456789"); },
                [&] { p.character(U' '); one(p, U"123456789"); }});
      return true;
    case 'f':  // [0-9]{1,6}
      // Only %f uses CharClass::Digit; every other digit here is CharClass::AnyDigit.
      p.repeat(1, 6, [&] { p.of_class(CharClass::Digit); });
      return true;
    case 'H':  // 2[0-3]|[0-1]\d|\d
      p.either({[&] { p.character(U'2'); one(p, U"0123"); },
                [&] { one(p, U"01"); any_digit(p); },
                [&] { any_digit(p); }});
      return true;
    case 'I':  // 1[0-2]|0[1-9]|[1-9]
    case 'm':
      p.either({[&] { p.character(U'1'); one(p, U"012"); },
                [&] { p.character(U'0'); one(p, U"123456789"); },
                [&] { one(p, U"123456789"); }});
      return true;
    case 'M':  // [0-5]\d|\d
      p.either({[&] { one(p, U"012345"); any_digit(p); }, [&] { any_digit(p); }});
      return true;
    case 'S':  // 6[0-1]|[0-5]\d|\d
      p.either({[&] { p.character(U'6'); one(p, U"01"); },
                [&] { one(p, U"012345"); any_digit(p); },
                [&] { any_digit(p); }});
      return true;
    case 'y':  // \d\d
      p.repeat(2, 2, [&] { any_digit(p); });
      return true;
    case 'Y':  // \d\d\d\d
      p.repeat(4, 4, [&] { any_digit(p); });
      return true;
    // A sign, two hour digits, an optional colon and minutes, then optional seconds with an
    // optional fraction of one to six digits, or a literal Z. read then checks that the colons are
    // used the same way throughout.
    case 'z':  // [+-]\d\d:?[0-5]\d(:?[0-5]\d(\.\d{1,6})?)?|(?-i:Z)
      p.either({[&] {
                  one(p, U"+-");
                  any_digit(p);
                  any_digit(p);
                  p.optional([&] { p.character(U':'); });
                  one(p, U"012345");
                  any_digit(p);
                  p.optional([&] {
                    p.optional([&] { p.character(U':'); });
                    one(p, U"012345");
                    any_digit(p);
                    p.optional([&] {
                      p.character(U'.');
                      p.repeat(1, 6, [&] { any_digit(p); });
                    });
                  });
                },
                [&] { p.character(U'Z'); }});
      return true;
    case 'A':
      names(p, full_weekdays);
      return true;
    case 'a':
      names(p, short_weekdays);
      return true;
    case 'B':
      names(p, full_months);
      return true;
    case 'b':
      names(p, short_months);
      return true;
    case 'p':
      // Matches "am" or "pm" in any case; read looks only at the first character.
      p.either({[&] { either_case(p, U'a'); either_case(p, U'm'); },
                [&] { either_case(p, U'p'); either_case(p, U'm'); }});
      return true;
    default:
      return false;
  }
}

// The field a directive sets, for the check that no field is set twice.
char field_of(char d) {
  // Directives that set the same field map to one letter, so %y with %Y, %m with %b or %B, %H with
  // %I, or %a with %A make the compile fail. Every other directive is a field of its own.
  switch (d) {
    case 'y':
    case 'Y':
      return 'Y';
    case 'm':
    case 'b':
    case 'B':
      return 'm';
    case 'H':
    case 'I':
      return 'H';
    case 'a':
    case 'A':
      return 'a';
    default:
      return d;
  }
}

// int() of a text of decimal digits; nothing when some character is none.
std::optional<std::int64_t> integer_of(std::span<const char32_t> digits) {
  // Empty text is no number. Digits of any script count through decimal_value; for example "07"
  // gives 7.
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char32_t c : digits) {
    const int digit = decimal_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The month a name stands for, 1 to 12, matched in ASCII only (a name
// matched through a letter beyond ASCII is not found, as strptime finds it).
int month_of(std::span<const char32_t> matched) {
  for (std::size_t m = 0; m < months_in_order.size(); ++m) {
    const std::u32string_view name = months_in_order[m];
    // A three-character match is compared with the first three letters of each name. "may" is both
    // forms and matches at m = 4 either way. A non-ASCII character never equals an ASCII letter,
    // so such a match gives 0.
    const std::u32string_view wanted = matched.size() == 3 ? name.substr(0, 3) : name;
    if (wanted.size() != matched.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < wanted.size() && same; ++i) {
      char32_t c = matched[i];
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      same = c == wanted[i];
    }
    if (same) return static_cast<int>(m) + 1;
  }
  return 0;
}

bool is_ascii_text(std::span<const char32_t> text) {
  for (const char32_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Gives nothing for a non-ASCII character that is not space, a lone "%" at the end, an unknown
// directive, a field set twice, or more than Pattern::max_groups directives. "%%" matches a
// literal percent sign.
std::optional<DateFormat> DateFormat::compile(std::string_view format) {
  DateFormat compiled;
  Pattern& p = compiled.pattern_;
  std::string fields;
  for (std::size_t at = 0; at < format.size();) {
    const CodePoint c = code_point_at(format, at);
    if (is_space(c.value)) {
      // The whole run of white space, of any kind, collapses into one element that matches one or
      // more space characters.
      while (at < format.size() && is_space(code_point_at(format, at).value)) {
        at += code_point_at(format, at).size;
      }
      p.one_or_more([&] { p.of_class(CharClass::Space); });
      continue;
    }
    at += c.size;
    if (c.value >= 0x80) return std::nullopt;
    if (c.value != U'%') {
      either_case(p, c.value);
      continue;
    }
    if (at >= format.size()) return std::nullopt;
    // The directive is the next raw byte; a byte that is not one of directive()'s letters makes
    // the compile fail.
    const char d = format[at++];
    if (d == '%') {
      p.character(U'%');
      continue;
    }
    const char field = field_of(d);
    if (fields.find(field) != std::string::npos || compiled.groups_ == Pattern::max_groups) {
      return std::nullopt;
    }
    fields.push_back(field);
    bool known = true;
    // The group's index is groups_ before it is incremented, so group g holds the directive stored
    // at directives_[g].
    p.group(compiled.groups_, [&] { known = directive(p, d); });
    if (!known) return std::nullopt;
    compiled.directives_[static_cast<std::size_t>(compiled.groups_++)] = d;
  }
  return compiled;
}

// Malformed bytes become not_a_character, one per byte; no element of the pattern matches them, so
// the read fails.
DateReading DateFormat::read(std::string_view text) const {
  std::vector<char32_t> points;
  points.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    points.push_back(c.value);
    at += c.size;
  }
  std::array<std::ptrdiff_t, 2 * Pattern::max_groups> groups;
  const std::span<const char32_t> all(points);
  // The match must start at the first code point and end at the last; trailing characters make it
  // no reading.
  if (pattern_.matches_start(all, groups) != static_cast<std::ptrdiff_t>(points.size())) {
    return DateReading::none();
  }
  // Fields the format does not set keep these values, so a format of only "%H:%M" reads as that
  // time on 1900-01-01.
  std::int64_t year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  std::int64_t offset = 0;
  char meridiem = 0;
  bool twelve_hour = false;
  for (int g = 0; g < groups_; ++g) {
    const auto start = static_cast<std::size_t>(groups[2 * static_cast<std::size_t>(g)]);
    const auto end = static_cast<std::size_t>(groups[2 * static_cast<std::size_t>(g) + 1]);
    const std::span<const char32_t> value = all.subspan(start, end - start);
    const char d = directives_[static_cast<std::size_t>(g)];
    std::optional<std::int64_t> number;
    switch (d) {
      case 'y':
        number = integer_of(value);
        // Two-digit years 00 to 68 become 2000 to 2068, and 69 to 99 become 1969 to 1999; for
        // example 68 gives 2068 and 69 gives 1969.
        year = *number + (*number <= 68 ? 2000 : 1900);
        break;
      case 'Y':
        year = *integer_of(value);
        break;
      case 'm':
        month = *integer_of(value);
        break;
      case 'b':
      case 'B':
        // A name matched only through a non-ASCII letter of either_case gives 0 here, and the read
        // fails.
        month = month_of(value);
        if (month == 0) return DateReading::none();
        break;
      case 'd':
        // The " 5" form of %d is two characters that start with a space; the space is dropped
        // before converting.
        day = *integer_of(value.size() == 2 && value[0] == U' ' ? value.subspan(1) : value);
        break;
      case 'H':
        hour = *integer_of(value);
        break;
      case 'I':
        hour = *integer_of(value);
        twelve_hour = true;
        break;
      case 'M':
        minute = *integer_of(value);
        break;
      case 'S':
        second = *integer_of(value);
        break;
      case 'f':
        // The fraction is padded on the right to six digits: "5" gives 500000 and "123" gives
        // 123000.
        for (std::size_t i = 0; i < 6; ++i) {
          microsecond = microsecond * 10 + (i < value.size() ? static_cast<std::int64_t>(value[i] - U'0') : 0);
        }
        break;
      case 'p':
        meridiem = value[0] == U'p' || value[0] == U'P' ? 'p' : 'a';
        break;
      case 'a':
      case 'A':
        // A weekday is only checked, never used; one matched through a non-ASCII letter fails the
        // read.
        if (!is_ascii_text(value)) return DateReading::none();
        break;
      case 'z': {
        // offset stays 0 for Z.
        if (value.size() == 1) break;  // Z
        // At most +HH:MM:SS.ffffff: sixteen characters.
        std::array<char32_t, 16> z{};
        std::size_t size = std::min(value.size(), z.size());
        std::copy_n(value.begin(), size, z.begin());
        const auto drop = [&](std::size_t at) {
          std::copy(z.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                    z.begin() + static_cast<std::ptrdiff_t>(size), z.begin() + static_cast<std::ptrdiff_t>(at));
          --size;
        };
        // Colons are removed so that each part sits at a fixed place: "+05:30:15" becomes
        // "+053015". Once a colon follows the hours, the seconds must also follow a colon.
        if (size > 3 && z[3] == U':') {
          drop(3);
          if (size > 5) {
            if (z[5] != U':') return DateReading::none();
            drop(5);
          }
        }
        const std::span<const char32_t> zone(z.data(), size);
        // Both ends are clamped to the zone's length, so a missing part reads as empty: for
        // "+0530", slice(5, 7) is empty and the seconds default to 0.
        const auto slice = [&](std::size_t from, std::size_t to) {
          return zone.subspan(std::min(from, zone.size()), std::min(to, zone.size()) - std::min(from, zone.size()));
        };
        const std::optional<std::int64_t> hours = integer_of(slice(1, 3));
        const std::optional<std::int64_t> minutes = integer_of(slice(3, 5));
        const std::span<const char32_t> seconds_text = slice(5, 7);
        const std::optional<std::int64_t> seconds =
            seconds_text.empty() ? std::optional<std::int64_t>(0) : integer_of(seconds_text);
        if (!hours || !minutes || !seconds) return DateReading::none();
        std::int64_t fraction = 0;
        // Place 7 holds the dot of the fraction, so the digits start at 8; up to six of them are
        // read and padded on the right with zeros.
        const std::span<const char32_t> rest = slice(8, zone.size());
        for (std::size_t i = 0; i < 6; ++i) {
          const int digit = i < rest.size() ? decimal_value(rest[i]) : 0;
          if (digit < 0) return DateReading::none();
          fraction = fraction * 10 + digit;
        }
        const std::int64_t sign = z[0] == U'-' ? -1 : 1;
        const std::int64_t seconds_east = *hours * 3600 + *minutes * 60 + *seconds;
        // An offset of a day or more is no offset.
        if (seconds_east * 1'000'000 + fraction >= std::int64_t{86'400} * 1'000'000) {
          return DateReading::none();
        }
        // Only whole seconds enter the offset; the fraction counts only toward the one-day limit.
        offset = sign * seconds_east;
        break;
      }
      default:
        break;
    }
  }
  // With %I, 12 am becomes hour 0 and 12 pm stays 12; other pm hours add 12, so 3 pm is 15.
  // Without %p, meridiem is 0 and takes the am branch.
  if (twelve_hour) {
    if (meridiem == 'p') {
      if (hour != 12) hour += 12;
    } else if (hour == 12) {
      hour = 0;
    }
  }
  // Hours and minutes are already bounded by their patterns; seconds 60 and 61, which %S matches,
  // are refused here.
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month)) || second > 59) {
    return DateReading::none();
  }
  return DateReading::at(moment_of(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                   hour, minute, second, microsecond, offset));
}

// White space is stripped only for the format reading; when that reading gives no moment, the
// one-argument read_date takes the text as it came.
DateReading read_date(std::string_view text, const DateFormat* format) {
  if (format != nullptr) {
    const DateReading formatted = format->read(strip_space(text));
    if (formatted.kind == DateReading::Kind::Moment) return formatted;
  }
  return read_date(text);
}

}  // namespace vesk::reading
