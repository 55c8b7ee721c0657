// Ordering of cells and rows, with the interpreter's rich comparison as the
// fallback for pairs that cannot be ordered natively.
#pragma once

#include "dictsort/cell_table.hpp"

namespace vesk {

// Less-than, then greater-than; an ordinary exception counts as Equal and is
// dropped (anything else abandons the call).
CompareResult compare_objects(PyObject* a, PyObject* b);

// The pairs that involve an object, text against a number, and ties that
// involve an Exact cell, whose exact value the table keeps.
CompareResult compare_through_interpreter(const CellTable& table, const SortValue& a,
                                          const SortValue& b);

// The fallback of the native cell order, bound to the table whose exact
// values it may need.
class InterpreterFallback {
 public:
  explicit InterpreterFallback(const CellTable& table) : table_(table) {}
  CompareResult operator()(const SortValue& a, const SortValue& b) const {
    return compare_through_interpreter(table_, a, b);
  }

 private:
  const CellTable& table_;
};

}  // namespace vesk
