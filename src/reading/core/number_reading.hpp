// The number a person reads in a text, by the tool's reading rules:
// exactly one number as a person writes it, apart from the white space
// around it. Digits plain or grouped in threes by one kind of separator (or
// in the lakh grouping), a decimal point, an exponent after plain digits, a
// sign or parentheses, a currency (sign or code) before and a unit after.
// Digits split by anything else are no number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::reading {

// A number as the rules give it: an integer of up to 19 significant digits,
// exactly, or the nearest double. An integer beyond 64 bits (at most
// 10^19 - 1 in magnitude) is Wide: its nearest double and the difference
// from it, which is at most 1024 in magnitude.
struct Number {
  enum class Kind : std::uint8_t { None, Int, Wide, Float };
  Kind kind = Kind::None;
  std::int64_t integer = 0;  // Int
  double real = 0.0;         // Float, Wide
  std::int32_t residue = 0;  // Wide: the integer is real + residue

  static Number none() { return {}; }
  static Number of_int(std::int64_t value) { return {Kind::Int, value, 0.0, 0}; }
  static Number of_float(double value) { return {Kind::Float, 0, value, 0}; }
  static Number of_wide(double rounded, std::int32_t residue) {
    return {Kind::Wide, 0, rounded, residue};
  }
};

// The number `text` is written as, or None. The text must be no placeholder
// (a placeholder reads as no number anyway).
Number read_number(std::string_view text) noexcept;

// A text written with a decimal comma ("1.234,56") as the same text with a
// decimal point ("1,234.56"): commas and points change places, in `out`.
// A number with a decimal comma is the number of this text.
void with_decimal_point(std::string_view text, std::string& out);

// Whether `text` can be the unit after a number (kg, %, km/h, sq. ft, €):
// unit characters, parts joined by single joiners (" ", "/", ".", "·", or
// ". "), ending in a unit character or "."; no English month name and no
// am/pm among its words (5 May, 3pm, 3 p.m. are no quantities).
bool is_unit(std::string_view text) noexcept;

// The integer of a digit string (ASCII digits only, leading zeros allowed):
// exact up to 19 significant digits, else the nearest double.
Number integer_of_digits(std::string_view digits, bool negative) noexcept;

}  // namespace vesk::reading
