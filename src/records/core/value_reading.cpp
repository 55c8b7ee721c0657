#include "records/core/value_reading.hpp"

#include <array>
#include <cstddef>

#include "numparse/core/convert.hpp"

namespace vesk::records {

namespace {

bool is_ascii_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
}

// The text without the ASCII white space around it.
std::string_view trim_ascii_space(std::string_view text) noexcept {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The UTF-8 length of the white-space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) noexcept {
  if (text.empty()) return 0;
  if (is_ascii_space(text[0])) return 1;
  const auto c = static_cast<unsigned char>(text[0]);
  if (text.size() >= 2 && c == 0xC2) {
    const auto d = static_cast<unsigned char>(text[1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (text.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  const auto b2 = static_cast<unsigned char>(text[2]);
  if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  if (c == 0xE2) {
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;                              // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  return 0;
}

// The UTF-8 length of the white-space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view last = text.substr(text.size() - length);
    if ((static_cast<unsigned char>(last[0]) & 0xC0) == 0x80) continue;  // inside a character
    return leading_space(last) == length ? length : 0;
  }
  return 0;
}

bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_placeholder(std::string_view text) noexcept {
  // No placeholder is longer than four characters once trimmed.
  if (text.size() > 4 && leading_space(text) == 0 && trailing_space(text) == 0) return false;
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  // No other character folds to one of these ASCII letters.
  for (const std::string_view placeholder : {"", "n/a", "na", "null", "none", "-"}) {
    if (equals_folded(text, placeholder)) return true;
  }
  return false;
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Integers with more significant digits than this go to the slow reader
// (from 19 digits on the value may leave 64 bits).
constexpr std::size_t max_fast_integer_digits = 18;

}  // namespace

Reading read_number_fast(std::string_view text) {
  text = trim_ascii_space(text);
  std::size_t p = 0;
  const std::size_t n = text.size();
  const auto at = [&](char c) { return p < n && text[p] == c; };
  const bool open = at('(');
  if (open) ++p;
  bool negative = open;
  if (at('-') || at('+')) {
    if (open) return Reading::unsure();
    negative = text[p] == '-';
    ++p;
  }
  if (at('$')) ++p;
  // The integer part: plain digits, or 1-3 digits then groups of ",ddd".
  const std::size_t integer_start = p;
  while (p < n && is_digit(text[p])) ++p;
  const bool grouped = at(',');
  if (grouped) {
    if (p == integer_start || p - integer_start > 3) return Reading::unsure();
    while (at(',')) {
      ++p;
      for (int i = 0; i < 3; ++i) {
        if (p >= n || !is_digit(text[p])) return Reading::unsure();
        ++p;
      }
    }
    if (p < n && is_digit(text[p])) return Reading::unsure();
  }
  const std::size_t integer_end = p;
  const bool has_point = at('.');
  if (has_point) {
    ++p;
    while (p < n && is_digit(text[p])) ++p;
  }
  const std::size_t number_end = p;
  if (integer_end == integer_start && number_end - integer_end <= 1) return Reading::unsure();
  bool closed = false;
  if (at(')')) {
    closed = true;
    ++p;
  }
  if (at('%')) ++p;
  if (!closed && at(')')) {
    closed = true;
    ++p;
  }
  if (p != n || closed != open) return Reading::unsure();

  // The digits as written, and without the group separators where there are any.
  const std::string_view written = text.substr(integer_start, number_end - integer_start);
  std::string ungrouped;
  if (grouped) {
    ungrouped.reserve(written.size());
    for (const char c : written) {
      if (c != ',') ungrouped.push_back(c);
    }
  }
  const std::string_view number = grouped ? std::string_view(ungrouped) : written;
  if (!has_point) {
    const std::size_t first = number.find_first_not_of('0');
    const std::string_view significant =
        first == std::string_view::npos ? std::string_view{} : number.substr(first);
    if (significant.size() > max_fast_integer_digits) return Reading::unsure();
    std::int64_t value = 0;
    for (const char c : significant) value = value * 10 + (c - '0');
    return Reading::integer(negative ? -value : value);
  }
  // read_double takes a point with no digit on one side of it (".5", "5.").
  const std::optional<double> value = read_double(number);
  if (!value) return Reading::unsure();
  return Reading::real(negative ? -*value : *value);
}

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Reading read_iso_date_fast(std::string_view text) {
  text = trim_ascii_space(text);
  std::size_t p = 0;
  const std::size_t n = text.size();
  const auto number = [&](std::size_t least, std::size_t most, unsigned& value) {
    const std::size_t start = p;
    value = 0;
    while (p < n && p - start < most && is_digit(text[p]))
      value = value * 10 + static_cast<unsigned>(text[p++] - '0');
    return p - start >= least && (p == n || !is_digit(text[p]));
  };
  unsigned year = 0, month = 0, day = 0;
  if (!number(4, 4, year) || p >= n) return Reading::unsure();
  const char separator = text[p];
  if (separator != '-' && separator != '/' && separator != '.') return Reading::unsure();
  ++p;
  if (!number(1, 2, month) || p >= n || text[p] != separator) return Reading::unsure();
  ++p;
  if (!number(1, 2, day) || p != n) return Reading::unsure();
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return Reading::none();
  }
  constexpr std::int64_t microseconds_per_day = std::int64_t{86400} * 1000000;
  return Reading::integer(days_from_civil(year, month, day) * microseconds_per_day);
}

}  // namespace vesk::records
