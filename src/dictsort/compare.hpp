// Ordering of cells and rows, with the interpreter's rich comparison as the
// fallback for pairs that cannot be ordered natively.
#pragma once

#include "dictsort/cell_table.hpp"
#include "dictsort/columns.hpp"

namespace vesk {

// Less-than, then greater-than; any exception (but a resumed internal
// failure) counts as Equal and is dropped.
CompareResult compare_objects(PyObject* a, PyObject* b);

// The pairs that involve an object, text against a number, and ties that
// involve an Exact cell, whose exact value the table keeps.
CompareResult compare_through_interpreter(const CellTable& table, const SortValue& a,
                                          const SortValue& b);

inline CompareResult compare_cells(const CellTable& table, const SortValue& a,
                                   const SortValue& b) {
  return compare_values(a, b, [&table](const SortValue& x, const SortValue& y) {
    return compare_through_interpreter(table, x, y);
  });
}

// Compares two rows of the table column by column from `first_column` on,
// each column in its own direction; the first column that is not Equal decides.
inline CompareResult compare_rows(const CellTable& table, const ColumnList& columns,
                                  const SortValue* a, const SortValue* b,
                                  std::size_t first_column = 0) {
  for (std::size_t k = first_column; k < columns.size(); ++k) {
    const CompareResult result = compare_cells(table, a[k], b[k]);
    if (result != CompareResult::Equal) {
      return columns[k].descending ? reversed(result) : result;
    }
  }
  return CompareResult::Equal;
}

}  // namespace vesk
