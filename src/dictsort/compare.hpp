// Ordering of cells and rows, with the interpreter's rich comparison as the
// fallback for pairs that cannot be ordered natively.
#pragma once

#include "dictsort/cell_table.hpp"
#include "dictsort/columns.hpp"

namespace vesk {

// Less-than, then greater-than; any exception (but a resumed internal
// failure) counts as Equal and is dropped.
CompareResult compare_objects(PyObject* a, PyObject* b);

// The pairs that involve an object, or text against a number.
CompareResult compare_through_interpreter(const SortValue& a, const SortValue& b);

inline CompareResult compare_cells(const SortValue& a, const SortValue& b) {
  return compare_values(a, b, compare_through_interpreter);
}

// Compares two rows column by column from `first_column` on, each column in
// its own direction; the first column that is not Equal decides.
inline CompareResult compare_rows(const ColumnList& columns, const SortValue* a,
                                  const SortValue* b, std::size_t first_column = 0) {
  for (std::size_t k = first_column; k < columns.size(); ++k) {
    const CompareResult result = compare_cells(a[k], b[k]);
    if (result != CompareResult::Equal) {
      return columns[k].descending ? reversed(result) : result;
    }
  }
  return CompareResult::Equal;
}

inline bool row_is_less(const ColumnList& columns, const SortValue* a, const SortValue* b) {
  return compare_rows(columns, a, b) == CompareResult::Less;
}

}  // namespace vesk
