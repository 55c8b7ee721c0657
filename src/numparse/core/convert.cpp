#include "numparse/core/convert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "numparse/core/digits.hpp"
#include "numparse/core/double_from_chars.hpp"
#include "numparse/core/nearest_double.hpp"

namespace vesk {

namespace {

// Bodies (the text without its sign) up to this length are checked in one
// byte loop that also sums the digits; longer ones are checked eight bytes
// at a time.
constexpr std::size_t short_body_length = 20;

// Any two decimal values that agree in their first this-many significant
// digits and differ only further on round to the same double: every
// midpoint between two doubles is written with at most 767 significant
// digits, so it cannot lie strictly between them.
constexpr std::size_t deciding_digits = 800;

constexpr double two_to_63 = 9223372036854775808.0;

// The internal readers answer "no value" with a NaN, which no accepted text
// can produce, or with false: a plain double or bool comes back in a
// register, where an optional costs a store-forwarding stall on every call.
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// A decimal text split at its point (both parts may be empty), with its
// form already checked: digits only on either side.
struct DecimalDigits {
  std::string_view integer;
  std::string_view fraction;

  [[nodiscard]] std::size_t size() const noexcept { return integer.size() + fraction.size(); }
  // The digits from `index` on, counted over both parts as one string.
  [[nodiscard]] std::string_view integer_from(std::size_t index) const noexcept {
    return integer.substr(std::min(index, integer.size()));
  }
  [[nodiscard]] std::string_view fraction_from(std::size_t index) const noexcept {
    return fraction.substr(index > integer.size() ? index - integer.size() : 0);
  }
  [[nodiscard]] char at(std::size_t index) const noexcept {
    return index < integer.size() ? integer[index] : fraction[index - integer.size()];
  }
};

// Checks the body of a long text slice by slice: digits, with at most one
// "." among them. No value also when the check stopped the scan.
bool split_decimal_body(std::string_view body, DecimalDigits& digits,
                        InterruptCheck& check) noexcept {
  std::size_t point = std::string_view::npos;
  for (std::size_t start = 0; start < body.size(); start += InterruptCheck::interval) {
    if (start != 0 && check.should_stop()) return false;
    const std::string_view slice = body.substr(start, InterruptCheck::interval);
    // Looking for the point first (memchr) leaves one pass of digit checks;
    // a second point fails them.
    const std::size_t at =
        point == std::string_view::npos ? slice.find('.') : std::string_view::npos;
    if (at == std::string_view::npos) {
      if (!all_ascii_digits(slice)) return false;
      continue;
    }
    if (!all_ascii_digits(slice.substr(0, at)) || !all_ascii_digits(slice.substr(at + 1)))
      return false;
    point = start + at;
  }
  if (point == std::string_view::npos) {
    digits = {body, {}};
  } else {
    digits = {body.substr(0, point), body.substr(point + 1)};
  }
  return true;
}

// Settles a value whose first 19 significant digits leave the rounding open:
// the first `deciding_digits` significant digits, and one more "1" when any
// later digit is non-zero, read by the standard library's correctly rounded
// reader in scientific form. Texts of any length reach it at this bounded
// cost.
double read_deciding_digits(const DecimalDigits& digits, std::size_t first,
                            InterruptCheck& check, std::int64_t scale = 0) noexcept {
  const std::size_t taken = std::min(deciding_digits, digits.size() - first);
  const std::size_t cut = first + taken;
  const bool sticky =
      first_nonzero_digit(digits.integer_from(cut), check) != std::string_view::npos ||
      first_nonzero_digit(digits.fraction_from(cut), check) != std::string_view::npos;
  if (check.stopped()) return 0.0;
  // The digits as an integer, then "e" and the power of ten of its last digit.
  char text[deciding_digits + 32];
  std::size_t size = 0;
  for (std::size_t i = first; i < cut; ++i) text[size++] = digits.at(i);
  std::int64_t exponent =
      static_cast<std::int64_t>(digits.integer.size()) - static_cast<std::int64_t>(cut) + scale;
  if (sticky) {
    text[size++] = '1';
    --exponent;
  }
  text[size++] = 'e';
  const std::to_chars_result written = std::to_chars(text + size, text + sizeof text, exponent);
#if VESK_HAS_DOUBLE_FROM_CHARS
  double value = 0.0;
  const std::from_chars_result result =
      std::from_chars(text, written.ptr, value, std::chars_format::scientific);
  if (result.ec == std::errc::result_out_of_range) {
    // Left untouched when the rounded result is zero or infinite; the
    // magnitude is about 10^(exponent + digit count).
    const bool overflow = exponent + static_cast<std::int64_t>(size) > 0;
    return overflow ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
#else
  // Where std::from_chars reads no double (libc++ before 20), the C
  // library's correctly rounded strtod reads the same text, which has no
  // decimal point for a locale to change; it gives infinity or zero (with
  // ERANGE) where the value leaves the doubles.
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
#endif
}

// The correctly rounded magnitude of a checked decimal text of any length,
// times 10^scale.
double decimal_magnitude(const DecimalDigits& digits, InterruptCheck& check,
                         std::int64_t scale = 0) noexcept {
  std::size_t first = first_nonzero_digit(digits.integer, check);
  if (first == std::string_view::npos) {
    const std::size_t in_fraction = first_nonzero_digit(digits.fraction, check);
    if (in_fraction == std::string_view::npos) return 0.0;
    first = digits.integer.size() + in_fraction;
  }
  const std::size_t cut = std::min(first + significand_digits, digits.size());
  std::uint64_t w = 0;
  for (std::size_t i = first; i < cut; ++i) w = w * 10 + static_cast<unsigned>(digits.at(i) - '0');
  // w * 10^q is the text cut after its 19th significant digit.
  const std::int64_t q =
      static_cast<std::int64_t>(digits.integer.size()) - static_cast<std::int64_t>(cut) + scale;
  const bool truncated =
      first_nonzero_digit(digits.integer_from(cut), check) != std::string_view::npos ||
      first_nonzero_digit(digits.fraction_from(cut), check) != std::string_view::npos;
  if (check.stopped()) return 0.0;
  if (double magnitude = 0.0; nearest_double_of_prefix(w, q, truncated, magnitude))
    return magnitude;
  return read_deciding_digits(digits, first, check, scale);
}

double read_double_value(bool negative, std::string_view body, InterruptCheck& check) noexcept {
  double magnitude = 0.0;
  if (body.size() <= short_body_length) {
    // One byte loop checks the form and sums the significand.
    std::size_t point = std::string_view::npos;
    std::uint64_t significand = 0;  // wraps beyond 19 digits, and is then unused
    for (std::size_t i = 0; i < body.size(); ++i) {
      const auto digit = static_cast<unsigned char>(body[i] - '0');
      if (digit <= 9) {
        significand = significand * 10 + digit;
      } else if (body[i] == '.' && point == std::string_view::npos) {
        point = i;
      } else {
        return no_value;
      }
    }
    const bool has_point = point != std::string_view::npos;
    const std::size_t digit_count = body.size() - (has_point ? 1 : 0);
    if (digit_count == 0) return no_value;
    const std::size_t fraction_digits = has_point ? digit_count - point : 0;
    const auto q = -static_cast<std::int64_t>(fraction_digits);
    if (digit_count > significand_digits ||
        !nearest_double_of_prefix(significand, q, false, magnitude)) {
      const DecimalDigits digits =
          has_point ? DecimalDigits{body.substr(0, point), body.substr(point + 1)}
                    : DecimalDigits{body, {}};
      magnitude = decimal_magnitude(digits, check);
    }
  } else {
    DecimalDigits digits;
    if (!split_decimal_body(body, digits, check)) return no_value;
    if (digits.size() == 0) return no_value;
    magnitude = decimal_magnitude(digits, check);
  }
  return negative ? -magnitude : magnitude;
}

bool read_int64_value(bool negative, std::string_view body, std::int64_t& value,
                      InterruptCheck& check) noexcept {
  if (body.empty()) return false;
  if (body.size() > short_body_length) {
    // Only the value counts: skip leading zeros; more than 19 characters
    // after them are no value in range whatever they are (the form of such
    // a text is left to the double reader that comes next).
    const std::size_t first = first_nonzero_digit(body, check);
    if (check.stopped()) return false;
    if (first == std::string_view::npos) {
      value = 0;
      return true;
    }
    body.remove_prefix(first);
    if (body.size() > significand_digits) return false;
  }
  std::uint64_t magnitude = 0;
  for (const char c : body) {
    const auto digit = static_cast<unsigned char>(c - '0');
    if (digit > 9) return false;
    // Once the magnitude passes 2^64 it is out of range whatever follows.
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude))
      return false;
  }
  constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > max_positive + 1) return false;
    // Negation in unsigned arithmetic reads -2^63 exactly.
    value = static_cast<std::int64_t>(~magnitude + 1);
    return true;
  }
  if (magnitude > max_positive) return false;
  value = static_cast<std::int64_t>(magnitude);
  return true;
}

ParsedNumber convert_integer(bool negative, std::string_view body, InterruptCheck& check) noexcept {
  if (std::int64_t exact = 0; read_int64_value(negative, body, exact, check))
    return ParsedNumber::Int(exact);
  if (check.stopped()) return ParsedNumber::None();
  const double x = read_double_value(negative, body, check);
  // No value (NaN), an infinity or any magnitude beyond 2^63 gives None.
  if (!(x >= -two_to_63 && x <= two_to_63) || check.stopped()) return ParsedNumber::None();
  // Only a value just outside the int64 range reaches this point, and its
  // nearest double is exactly +-2^63: saturate instead of overflowing.
  if (x >= two_to_63) return ParsedNumber::Int(std::numeric_limits<std::int64_t>::max());
  if (x <= -two_to_63) return ParsedNumber::Int(std::numeric_limits<std::int64_t>::min());
  return ParsedNumber::Int(static_cast<std::int64_t>(x));
}

// A text's sign and the rest: an optional leading "-".
std::string_view split_sign(std::string_view text, bool& negative) noexcept {
  negative = !text.empty() && text.front() == '-';
  return negative ? text.substr(1) : text;
}

}  // namespace

std::optional<std::int64_t> read_int64(std::string_view text) noexcept {
  InterruptCheck never;
  bool negative = false;
  const std::string_view body = split_sign(text, negative);
  std::int64_t value = 0;
  if (!read_int64_value(negative, body, value, never)) return std::nullopt;
  return value;
}

std::optional<double> read_double(std::string_view text) noexcept {
  InterruptCheck never;
  bool negative = false;
  const std::string_view body = split_sign(text, negative);
  const double value = read_double_value(negative, body, never);
  if (std::isnan(value)) return std::nullopt;
  return value;
}

double read_scaled_decimal(std::string_view integer, std::string_view fraction,
                           std::int64_t exponent) noexcept {
  InterruptCheck never;
  // Beyond this, every value of a text that fits in memory is out of the
  // doubles' range, and the result does not change.
  constexpr std::int64_t bound = std::int64_t{1} << 50;
  return decimal_magnitude({integer, fraction}, never, std::clamp(exponent, -bound, bound));
}

ParsedNumber convert_number(std::string_view text, bool float_mode,
                            InterruptCheck& check) noexcept {
  bool negative = false;
  std::string_view body;
  // Accounting style: "(12)" is -12. The working text is "-" followed by the
  // inner text: the inner text is read with a minus sign in front of it,
  // never as a value that is then negated. That reads -2^63 exactly, and an
  // inner sign makes "--", which is no number (the readers take a "-" only
  // as the sign they are given).
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    body = text.substr(1, text.size() - 2);
    if (body.empty()) return ParsedNumber::None();
    negative = true;
  } else {
    body = split_sign(text, negative);
  }
  if (!float_mode) return convert_integer(negative, body, check);
  const double x = read_double_value(negative, body, check);
  return std::isnan(x) || check.stopped() ? ParsedNumber::None() : ParsedNumber::Float(x);
}

ParsedNumber convert_number(std::string_view text, bool float_mode) noexcept {
  InterruptCheck never;
  return convert_number(text, float_mode, never);
}

}  // namespace vesk
