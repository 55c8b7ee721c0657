// Turns the text cells of one sort column into its sort keys: all numbers
// (dates are numbers: their moment), or all texts, with None for a missing
// value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dictsort/core/sort_value.hpp"
#include "records/core/text_arena.hpp"
#include "records/core/text_order.hpp"
#include "records/core/value_reading.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

enum class ColumnMode { Guess, Numeric, Text, Date };

// How a column's values read and its texts compare, besides its mode.
struct ColumnOptions {
  // Numbers are written with a decimal comma ("1.234,56"): read as
  // reading::with_decimal_point gives them. A guessed column whose values
  // are not all numbers so is read as without it.
  bool decimal_comma = false;
  // The order of a text column: its texts become their keys (text_order.hpp).
  TextOrder text_order;
};

// Where the keys of a text column in another order than code points are
// kept: the cells view them.
using OrderKeys = std::vector<std::unique_ptr<TextArena>>;

// `cells` holds `columns` cells per record, all texts on entry; column
// `column` is rewritten in place:
//   Text:    placeholders become None, the rest stay texts;
//   Numeric: every value becomes its number, or None if it gives none;
//   Date:    every value becomes its date's moment, or None;
//   Guess:   Numeric when every value that is no placeholder gives a
//            number, else Date when every such value gives a date, else
//            Text.
// Numbers keep their exact values (number_cells.hpp): integers of up to 19
// significant digits exactly, other numbers as doubles; a column of doubles
// and integers within 2^53 holds only doubles. Returns the mode the column
// was read in, or no mode (the column untouched) when it cannot be read:
// with `ambiguous_row` the first row of a column of dates whose day and
// month could be swapped (an error), else for the reference reader.
//
// `options` (ColumnOptions) change how numbers read and texts compare;
// a text column in another order than code points keeps its keys in
// `keys`, which must then be given and outlive the cells.
//
// The values are read on up to `threads` threads; `readers.date` is only
// ever asked from the calling thread. Once `stop` says stop, the answer
// means nothing.
struct ColumnReading {
  std::optional<ColumnMode> mode;
  std::optional<std::size_t> ambiguous_row;
};

ColumnReading read_column(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                          ColumnMode mode, const ValueReaders& readers, std::size_t threads = 1,
                          WorkStop* stop = nullptr, ColumnOptions options = {},
                          OrderKeys* keys = nullptr);

// One value (no placeholder) as the guess reads it: its number (None when
// it gives none), and whether it reads as a date (one whose day and month
// could be swapped included), with the user's date `format` when given.
SortValue number_of_text(std::string_view text);
bool reads_as_date(std::string_view text, const reading::DateFormat* format);

// The numbers of column `column` read with a decimal comma: with
// `all_or_nothing`, only when every value that is no placeholder gives one
// (true; else false, the column untouched), otherwise always (None for a
// value that gives none). Nothing once `stop` says stop.
std::optional<bool> read_decimal_comma_numbers(std::span<SortValue> cells, std::size_t columns,
                                               std::size_t column, bool all_or_nothing,
                                               std::size_t threads = 1, WorkStop* stop = nullptr);

}  // namespace vesk::records
