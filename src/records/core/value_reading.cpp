#include "records/core/value_reading.hpp"

#include <array>
#include <cstddef>
#include <iterator>

#include "numparse/core/convert.hpp"
#include "numparse/core/nearest_double.hpp"
#include "reading/core/characters.hpp"
#include "reading/core/date_reading.hpp"
#include "reading/core/number_reading.hpp"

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

}  // namespace

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Integers with more significant digits than this go to the slow reader
// (from 19 digits on the value may leave 64 bits).
constexpr std::size_t max_fast_integer_digits = 18;

// The characters of a unit of one ASCII word (mi, kg, USD, %, ' and ").
bool is_unit_word_character(char c) noexcept {
  return reading::is_ascii_letter(c) || c == '%' || c == '\'' || c == '"';
}

// The nearest double to integer.fraction times 10^scale, for at most 19
// digits in all, in one pass; false where that leaves the rounding open.
bool nearest_double_of_digits(std::string_view integer, std::string_view fraction, int scale,
                              double& value) noexcept {
  std::uint64_t significand = 0;
  for (const char c : integer) significand = significand * 10 + static_cast<unsigned>(c - '0');
  for (const char c : fraction) significand = significand * 10 + static_cast<unsigned>(c - '0');
  const std::int64_t power = scale - static_cast<std::int64_t>(fraction.size());
  // A significand and a power of ten that doubles hold exactly: one IEEE
  // multiplication rounds their exact product correctly (1.6e+07).
  if (power >= 0 && power < static_cast<std::int64_t>(std::size(detail::exact_powers_of_ten)) &&
      significand <= (std::uint64_t{1} << 53)) {
    value = static_cast<double>(significand) * detail::exact_powers_of_ten[power];
    return true;
  }
  return nearest_double_of_prefix(significand, power, false, value);
}

}  // namespace

Reading read_number_fast(std::string_view text) {
  text = trim_ascii_space(text);
  std::size_t p = 0;
  std::size_t n = text.size();  // where the number ends: before a unit, once one is read
  const auto at = [&](char c) { return p < n && text[p] == c; };
  const bool open = at('(');
  if (open) ++p;
  bool negative = open;
  if (at('-') || at('+')) {
    if (open) return Reading::unsure();
    negative = text[p] == '-';
    ++p;
  }
  const bool dollar = at('$');
  if (dollar) ++p;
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
  // An exponent, after plain digits with a fraction or none (1.6e+07, 3e-04),
  // with no currency, parentheses or percent and nothing after it.
  if (at('e') || at('E')) {
    const std::string_view integer = text.substr(integer_start, integer_end - integer_start);
    const std::string_view fraction =
        has_point ? text.substr(integer_end + 1, number_end - integer_end - 1) : std::string_view{};
    const bool plain_digits = !grouped && !open && !dollar && !integer.empty() &&
                              (integer.size() == 1 || integer[0] != '0') && (!has_point || !fraction.empty());
    if (!plain_digits) return Reading::unsure();
    ++p;
    const bool exponent_negative = at('-');
    if (exponent_negative || at('+')) ++p;
    const std::size_t exponent_start = p;
    int exponent = 0;
    while (p < n && is_digit(text[p]) && p - exponent_start < 3) exponent = exponent * 10 + (text[p++] - '0');
    if (p == exponent_start || p != n) return Reading::unsure();
    const int scale = exponent_negative ? -exponent : exponent;
    double value = 0.0;
    if (integer.size() + fraction.size() > significand_digits ||
        !nearest_double_of_digits(integer, fraction, scale, value)) {
      value = read_scaled_decimal(integer, fraction, scale);
    }
    return Reading::real(negative ? -value : value);
  }
  // A unit after the number (762 mi, 5kg, 12 USD): ASCII white space, then
  // ASCII letters and marks up to the end, which the reading core's own
  // rule for such words accepts. Anything else after the number, a unit the
  // rule refuses among it (5 May, 3 pm), is left to the full reading.
  if (!open && p < n && text[p] != ')' && text[p] != '%') {
    std::size_t start = p;
    while (start < n && is_ascii_space(text[start])) ++start;
    const std::string_view unit = text.substr(start);
    for (const char c : unit) {
      if (!is_unit_word_character(c)) return Reading::unsure();
    }
    if (unit.empty() || !reading::is_unit(unit)) return Reading::unsure();
    n = p;
  }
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

  // The digits as written, read in one pass past the group separators and
  // the point (without a branch on which of them each character is).
  const std::string_view written = text.substr(integer_start, number_end - integer_start);
  std::uint64_t significand = 0;  // wraps past 19 digits, and is then unused
  std::size_t digit_count = 0;
  for (const char c : written) {
    const auto digit = static_cast<unsigned char>(c - '0');
    const bool is_digit_here = digit <= 9;
    significand = is_digit_here ? significand * 10 + digit : significand;
    digit_count += is_digit_here ? 1 : 0;
  }
  if (!has_point && digit_count <= max_fast_integer_digits) {
    const auto value = static_cast<std::int64_t>(significand);
    return Reading::integer(negative ? -value : value);
  }
  const auto fraction_digits = static_cast<std::int64_t>(number_end - integer_end - 1);
  if (double value = 0.0; has_point && digit_count <= significand_digits &&
                          nearest_double_of_prefix(significand, -fraction_digits, false, value)) {
    return Reading::real(negative ? -value : value);
  }
  // Longer digit runs (leading zeros among them), and the rare value next
  // to a rounding boundary, with the separators taken out first (short
  // numbers on the stack, longer ones on the heap).
  std::array<char, 64> short_digits;
  std::string long_digits;
  char* ungrouped = short_digits.data();
  if (grouped && written.size() > short_digits.size()) {
    long_digits.resize(written.size());
    ungrouped = long_digits.data();
  }
  std::size_t kept = 0;
  if (grouped) {
    for (const char c : written) {
      if (c != ',') ungrouped[kept++] = c;
    }
  }
  const std::string_view number = grouped ? std::string_view(ungrouped, kept) : written;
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
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > reading::days_in_month(year, month)) {
    return Reading::none();
  }
  constexpr std::int64_t microseconds_per_day = std::int64_t{86400} * 1000000;
  return Reading::integer(reading::days_from_civil(year, month, day) * microseconds_per_day);
}

}  // namespace vesk::records
