#include "numparse/core/number_text.hpp"

#include <cstdint>
#include <limits>

#include "numparse/core/nearest_double.hpp"
#include "numparse/core/number_filter.hpp"

namespace vesk {

namespace {

// Texts up to this length are tried as plain numbers first; a longer text
// is rarely plain, and the general path reads it as fast.
constexpr std::size_t plain_text_length = 48;

// A text that is already a plain number, "1234.56", "-0.5" or "42": nothing
// to filter, so one pass checks the form and sums the first 19 significant
// digits, and no kept copy is made. False sends the text down the general
// path: any other character, or a value the shortcut does not settle (an
// integer beyond 64 bits, a rounding left open).
bool read_plain_number(std::string_view source, ParsedNumber& number) noexcept {
  const char* p = source.data();
  const char* const end = p + source.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const digits_begin = p;
  bool after_point = false;
  std::uint64_t w = 0;       // the digits up to the 19th significant one
  unsigned significant = 0;  // digits in w from its first non-zero one
  std::int64_t q = 0;        // the text is w * 10^q, up to the dropped digits
  bool truncated = false;    // a dropped digit is non-zero
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned char>(*p - '0');
    if (digit <= 9) {
      if (significant < significand_digits) {
        w = w * 10 + digit;
        significant += w != 0;
        q -= after_point;
      } else {
        truncated |= digit != 0;
        q += !after_point;
      }
    } else if (*p == '.' && !after_point) {
      after_point = true;
    } else {
      return false;
    }
  }
  if (end - digits_begin == (after_point ? 1 : 0)) return false;  // "-", "." or "-."

  if (!after_point) {
    // An integer of at most 19 digits after its leading zeros, in range.
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    if (q != 0 || w > max_positive + (negative ? 1 : 0)) return false;
    // Negation in unsigned arithmetic reads -2^63 exactly.
    number = ParsedNumber::Int(static_cast<std::int64_t>(negative ? ~w + 1 : w));
    return true;
  }
  double magnitude = 0.0;
  if (!nearest_double_of_prefix(w, q, truncated, magnitude)) return false;
  number = ParsedNumber::Float(negative ? -magnitude : magnitude);
  return true;
}

// Every other text: filtered into a kept copy (on the stack when short),
// then read. Kept out of line so that the plain path does not pay for the
// stack buffer.
[[gnu::noinline]] ParsedNumber parse_filtered(std::string_view source, InterruptCheck& check) {
  const KeptText kept(source, check);
  if (kept.empty()) return ParsedNumber::None();
  return convert_number(kept.text(), kept.has_point(), check);
}

}  // namespace

ParsedNumber parse_number_text(std::string_view source, InterruptCheck& check) {
  if (source.empty()) return ParsedNumber::None();
  if (source.size() <= plain_text_length) {
    if (ParsedNumber number; read_plain_number(source, number)) return number;
  }
  return parse_filtered(source, check);
}

}  // namespace vesk
