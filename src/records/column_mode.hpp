// A sort column's mode as the command gives it, one int: the mode in the
// low two bits (0 guess, 1 numeric, 2 text, 3 date) and the column's
// options as flags above them (python/vesk/native.py, column_mode_bits).
#pragma once

#include <optional>

#include "records/core/column_keys.hpp"

namespace vesk::records {

inline constexpr int ignore_case_flag = 4;
inline constexpr int natural_flag = 8;
inline constexpr int decimal_comma_flag = 16;

struct ModeAndOptions {
  ColumnMode mode = ColumnMode::Guess;
  ColumnOptions options;
};

// Nothing for bits that name no mode or an unknown flag.
inline std::optional<ModeAndOptions> mode_and_options(int bits) {
  constexpr int known = 3 | ignore_case_flag | natural_flag | decimal_comma_flag;
  if (bits < 0 || (bits & ~known) != 0) return std::nullopt;
  ModeAndOptions found;
  found.mode = static_cast<ColumnMode>(bits & 3);
  found.options.text_order.ignore_case = (bits & ignore_case_flag) != 0;
  found.options.text_order.natural = (bits & natural_flag) != 0;
  found.options.decimal_comma = (bits & decimal_comma_flag) != 0;
  return found;
}

}  // namespace vesk::records
