// How the tool reads one value of a sort column: a placeholder for "no
// value", a number, a date, or text.
//
// The reading rules live in the reading core (src/reading/core). This file
// holds the shortest path for the commonest number and date forms, which
// gives exactly the reading core's answer for every text it accepts and
// answers Unsure for every other text; and the one reader that stays in
// Python, for dates in a form of the user's (--date-format) that the
// reading core does not read itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/core/date_format.hpp"
#include "reading/core/missing.hpp"

namespace vesk::records {

using reading::is_placeholder;
// A reading of one value.
struct Reading {
  enum class Kind : std::uint8_t { Int, Float, None, Unsure };
  Kind kind = Kind::Unsure;
  std::int64_t int_value = 0;
  double float_value = 0.0;

  static Reading integer(std::int64_t value) { return {Kind::Int, value, 0.0}; }
  static Reading real(double value) { return {Kind::Float, 0, value}; }
  static Reading none() { return {Kind::None, 0, 0.0}; }
  static Reading unsure() { return {}; }
};

// The number a value (no placeholder) is written as, for the forms read
// natively: ASCII digits, optionally grouped by "," in threes, a decimal
// point, one sign or one pair of parentheses, a leading "$", a trailing "%",
// white space around; or plain digits with an exponent (1.6e+07, -3e-04).
// Unsure for every other text.
Reading read_number_fast(std::string_view text);

// The moment of a date written YYYY-MM-DD (or with "/" or "." between the
// parts, a one- or two-digit month and day) and nothing else, as the
// microseconds from 1970-01-01 to its midnight; None for such a text that
// names no day (2023-02-29); Unsure for every other text.
Reading read_iso_date_fast(std::string_view text);

// What the pipeline asks of the command around it.
struct ValueReaders {
  // The field positions of the sort columns given the first record's
  // fields; nothing when the reference must read the input (an error).
  std::function<std::optional<std::vector<std::size_t>>(const std::vector<std::string>&)> positions;
  // The date format of the user's, when the reading core reads it.
  const reading::DateFormat* date_format = nullptr;
  // With a date format of the user's that the reading core does not read:
  // a date's moment as an Int, None, or Unsure when the reference must
  // read the input (a date whose day and month could be swapped). Asked
  // only about values that are no placeholder, and only when set.
  std::function<Reading(std::string_view)> date;
};

}  // namespace vesk::records
