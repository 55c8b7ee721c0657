// The number conversion core: turns the kept text of a human-written number
// (ASCII digits and "()-." only) into an integer, a double or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "numparse/core/interrupt_check.hpp"

namespace vesk {

// The outcome of a conversion: a small tagged value that owns nothing. A
// plain tag and union rather than std::variant: it is returned in two
// registers, which matters on a path that takes a few nanoseconds.
struct ParsedNumber {
  enum class Kind : std::uint8_t { Int, Float, None };

  Kind kind = Kind::None;
  union {
    std::int64_t int_value = 0;  // Kind::Int
    double float_value;          // Kind::Float
  };

  static constexpr ParsedNumber Int(std::int64_t value) noexcept {
    ParsedNumber number;
    number.kind = Kind::Int;
    number.int_value = value;
    return number;
  }
  static constexpr ParsedNumber Float(double value) noexcept {
    ParsedNumber number;
    number.kind = Kind::Float;
    number.float_value = value;
    return number;
  }
  static constexpr ParsedNumber None() noexcept { return ParsedNumber{}; }
};

// Reads `text` as a number. A text wrapped in one outer pair of parentheses
// is negative. In float mode the result is a correctly rounded double
// (infinities and negative zero included); otherwise a signed 64-bit integer,
// where magnitudes whose nearest double is 2^63 saturate and larger ones give
// None. Anything that is not a number gives None. Long texts are read slice by
// slice, asking `check` between slices; once it stops, the result is None.
ParsedNumber convert_number(std::string_view text, bool float_mode, InterruptCheck& check) noexcept;
ParsedNumber convert_number(std::string_view text, bool float_mode) noexcept;

// An optional "-" and one or more ASCII digits whose value fits int64.
std::optional<std::int64_t> read_int64(std::string_view text) noexcept;

// An optional "-", then digits with at most one "." anywhere among them and at
// least one digit; the value is rounded to nearest, ties to even, over every
// digit. Overflow gives an infinity and underflow a zero, both signed.
std::optional<double> read_double(std::string_view text) noexcept;

// The correctly rounded double nearest to the decimal `integer`.`fraction`
// times 10^exponent, both parts ASCII digits (either may be empty). Overflow
// gives infinity and underflow zero; any exponent is taken.
double read_scaled_decimal(std::string_view integer, std::string_view fraction,
                           std::int64_t exponent) noexcept;

}  // namespace vesk
