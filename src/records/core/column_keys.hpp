// Turns the text cells of one sort column into its sort keys: all numbers
// or all texts, with None for a missing value.
#pragma once

#include <cstddef>
#include <span>

#include "dictsort/core/sort_value.hpp"

namespace vesk::records {

enum class ColumnMode { Guess, Numeric, Text };

// `cells` holds `columns` cells per record, all texts on entry; column
// `column` is rewritten in place:
//   Text:    placeholders become None, the rest stay texts;
//   Numeric: every value becomes its number, or None if it gives none;
//   Guess:   Numeric when every value that is no placeholder gives a
//            number, else Text.
// A column of numbers holding any non-integer holds only doubles, so that
// all its keys compare one way. Returns the mode the column was read in.
ColumnMode read_column(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                       ColumnMode mode);

}  // namespace vesk::records
