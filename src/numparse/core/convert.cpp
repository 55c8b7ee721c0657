#include "numparse/core/convert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "numparse/core/char_buffer.hpp"
#include "numparse/core/digits.hpp"

// Whether std::from_chars reads a double: libstdc++ since 11, libc++ since 20.
// (-DVESK_HAS_DOUBLE_FROM_CHARS=0 tests the other reader anywhere.)
#ifndef VESK_HAS_DOUBLE_FROM_CHARS
#if defined(__cpp_lib_to_chars) || (defined(_LIBCPP_VERSION) && _LIBCPP_VERSION >= 200000)
#define VESK_HAS_DOUBLE_FROM_CHARS 1
#else
#define VESK_HAS_DOUBLE_FROM_CHARS 0
#endif
#endif

namespace vesk {

namespace {

// A decimal integer part with this many significant digits is at least
// 10^309, beyond the largest double and the midpoint above it.
constexpr std::size_t overflow_digit_count = 310;
// A fraction whose first non-zero digit stands this far after the point is
// below 10^-330, under half the smallest subnormal (about 2.47e-324).
constexpr std::size_t underflow_zero_count = 330;
// Below this length no text can overflow or underflow (that takes at least
// 309 integer digits or 324 fraction digits), so the shortcuts for extreme
// magnitudes are not worth their scans.
constexpr std::size_t extreme_text_length = 300;

// Bodies (the text without its sign) up to this length are checked in one
// byte loop that also sums the digits; longer ones are checked eight bytes
// at a time and hold too many digits for the exact shortcut anyway.
constexpr std::size_t short_body_length = 20;

// Powers of ten that a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr double two_to_63 = 9223372036854775808.0;

// The internal readers answer "no value" with a NaN, which no accepted text
// can produce, or with false: a plain double or bool comes back in a
// register, where an optional costs a store-forwarding stall on every call.
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

std::string_view drop_leading_zeros(std::string_view digits) noexcept {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

bool read_int64_value(std::string_view text, std::int64_t& value) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  std::uint64_t magnitude = 0;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned char>(*p - '0');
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

// The nearest double to a decimal depends on at most its first 768
// significant digits and on whether any non-zero digit follows them. Texts
// longer than this are read in a shortened form: their first
// kept_significant_digits digits, a final 1 standing for any non-zero rest,
// and the exponent ("1234...5671e-1000000"). It is read from a fixed buffer,
// and the standard library's reader never sees megabytes of digits.
constexpr std::size_t kept_significant_digits = 800;

// Sign, digits, the final 1, "e" and an exponent of at most 20 characters.
struct ShortenedText {
  char characters[kept_significant_digits + 32];
  std::size_t size = 0;  // 0: the digits are all zero
};

// True when every byte of a digit string is '0'; eight bytes at a time.
bool all_zero_digits(std::string_view digits) noexcept {
  const char* p = digits.data();
  const char* const end = p + digits.size();
  constexpr std::uint64_t zeros = 0x3030303030303030u;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word != zeros) return false;
  }
  for (; p != end; ++p) {
    if (*p != '0') return false;
  }
  return true;
}

void shorten(bool negative, std::string_view integer_part, std::string_view fraction_part,
             ShortenedText& shortened) noexcept {
  // The significant digits run on from `head` through `tail`.
  std::string_view head = drop_leading_zeros(integer_part);
  std::string_view tail = fraction_part;
  if (head.empty()) {
    head = drop_leading_zeros(fraction_part);
    tail = {};
  }
  const std::size_t significant = head.size() + tail.size();
  if (significant == 0) return;
  const std::size_t kept = std::min(significant, kept_significant_digits);
  const std::size_t from_head = std::min(head.size(), kept);
  char* out = shortened.characters;
  if (negative) *out++ = '-';
  // (copy_n, not memcpy: an empty part may have no data pointer at all)
  out = std::copy_n(head.data(), from_head, out);
  out = std::copy_n(tail.data(), kept - from_head, out);
  // The value is the kept digits times 10^exponent, plus the dropped rest.
  auto exponent = static_cast<long long>(significant - kept) -
                  static_cast<long long>(fraction_part.size());
  const bool rest_is_zero = all_zero_digits(head.substr(from_head)) &&
                            all_zero_digits(tail.substr(kept - from_head));
  if (!rest_is_zero) {
    *out++ = '1';
    --exponent;
  }
  *out++ = 'e';
  char* const last = shortened.characters + sizeof shortened.characters - 1;
  out = std::to_chars(out, last, exponent).ptr;
  *out = '\0';  // for strtod
  shortened.size = static_cast<std::size_t>(out - shortened.characters);
}

// The general reader for a text whose form is already checked: settles the
// extremes from the digits, then asks the standard library's correctly
// rounded reader.
double read_checked_double(std::string_view text, bool negative, std::string_view integer_part,
                           std::string_view fraction_part) noexcept {
  const double sign = negative ? -1.0 : 1.0;
  const bool integer_is_zero = integer_part.find_first_not_of('0') == std::string_view::npos;
  if (text.size() >= extreme_text_length) {
    // The text has no exponent, so its magnitude is read off its digits; this
    // also keeps the reader from scanning megabytes whose value is known.
    if (drop_leading_zeros(integer_part).size() >= overflow_digit_count)
      return sign * std::numeric_limits<double>::infinity();
    if (integer_is_zero) {
      const std::size_t zeros = fraction_part.find_first_not_of('0');
      if (zeros == std::string_view::npos || zeros >= underflow_zero_count) return sign * 0.0;
    }
  }
  const bool shortened_form = !VESK_HAS_DOUBLE_FROM_CHARS || text.size() > kept_significant_digits;
  ShortenedText shortened;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (shortened_form) {
    shorten(negative, integer_part, fraction_part, shortened);
    if (shortened.size == 0) return sign * 0.0;
    first = shortened.characters;
    last = shortened.characters + shortened.size;
  }
#if VESK_HAS_DOUBLE_FROM_CHARS
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(
      first, last, value, shortened_form ? std::chars_format::scientific : std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    // The reader leaves the value untouched when the rounded result is zero
    // or infinite; with no exponent, a non-zero integer part means infinity.
    return sign * (integer_is_zero ? 0.0 : std::numeric_limits<double>::infinity());
  }
  // The form was checked, so the reader must have taken the whole text.
  if (result.ec != std::errc{} || result.ptr != last) return no_value;
  return value;
#else
  // Where std::from_chars reads no double (libc++ before 20), the C
  // library's correctly rounded strtod reads the shortened form, which has
  // no decimal point for a locale to change.
  char* end = nullptr;
  const double value = std::strtod(first, &end);
  return end == last ? value : no_value;
#endif
}

double read_double_value(std::string_view text) noexcept {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view body = negative ? text.substr(1) : text;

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
    // Both the significand (at most 2^53) and the power of ten are exact
    // doubles, so one IEEE division rounds the exact quotient correctly.
    if (digit_count <= 19 && significand <= (std::uint64_t{1} << 53) &&
        fraction_digits < std::size(exact_powers_of_ten)) {
      const double magnitude = static_cast<double>(static_cast<std::int64_t>(significand)) /
                               exact_powers_of_ten[fraction_digits];
      return negative ? -magnitude : magnitude;
    }
    const std::string_view integer_part = body.substr(0, point);
    const std::string_view fraction_part = has_point ? body.substr(point + 1) : std::string_view{};
    return read_checked_double(text, negative, integer_part, fraction_part);
  }

  const std::size_t point = body.find('.');
  const std::string_view integer_part = body.substr(0, point);
  const std::string_view fraction_part =
      point == std::string_view::npos ? std::string_view{} : body.substr(point + 1);
  // A second "." or any "-", "(" or ")" in either part is rejected here.
  if (!all_ascii_digits(integer_part) || !all_ascii_digits(fraction_part)) return no_value;
  // More than 20 characters hold more than 19 digits: no exact shortcut.
  return read_checked_double(text, negative, integer_part, fraction_part);
}

ParsedNumber convert_integer(std::string_view text) noexcept {
  if (std::int64_t exact = 0; read_int64_value(text, exact)) return ParsedNumber::Int(exact);
  const double x = read_double_value(text);
  // No value (NaN), an infinity or any magnitude beyond 2^63 gives None.
  if (!(x >= -two_to_63 && x <= two_to_63)) return ParsedNumber::None();
  // Only a value just outside the int64 range reaches this point, and its
  // nearest double is exactly +-2^63: saturate instead of overflowing.
  if (x >= two_to_63) return ParsedNumber::Int(std::numeric_limits<std::int64_t>::max());
  if (x <= -two_to_63) return ParsedNumber::Int(std::numeric_limits<std::int64_t>::min());
  return ParsedNumber::Int(static_cast<std::int64_t>(x));
}

ParsedNumber convert_unwrapped(std::string_view working, bool float_mode) noexcept {
  if (!float_mode) return convert_integer(working);
  const double x = read_double_value(working);
  return std::isnan(x) ? ParsedNumber::None() : ParsedNumber::Float(x);
}

}  // namespace

std::optional<std::int64_t> read_int64(std::string_view text) noexcept {
  std::int64_t value = 0;
  if (!read_int64_value(text, value)) return std::nullopt;
  return value;
}

std::optional<double> read_double(std::string_view text) noexcept {
  const double value = read_double_value(text);
  if (std::isnan(value)) return std::nullopt;
  return value;
}

ParsedNumber convert_number(std::string_view text, bool float_mode) {
  // Accounting style: "(12)" is -12. The working text is "-" followed by the
  // inner text, never a negated value: that reads -2^63 exactly, and an inner
  // sign gives "--", which is no number.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (inner.empty()) return ParsedNumber::None();
    // On the stack up to the same length as the filtered text.
    CharBuffer<512> negated(inner.size() + 1);
    negated.data()[0] = '-';
    std::memcpy(negated.data() + 1, inner.data(), inner.size());
    return convert_unwrapped(std::string_view(negated.data(), inner.size() + 1), float_mode);
  }
  return convert_unwrapped(text, float_mode);
}

}  // namespace vesk
