// CellTable: every cell of one multikeysort call, n rows of m cells in one
// allocation. It owns the interpreter references of Object cells and
// releases each exactly once. A text longer than a cell's inline room is
// not copied: the cell views the UTF-8 form that the str object keeps for
// its lifetime, and the table holds the str, so user code that changes a
// dict during the sort cannot free the bytes a cell points to.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "dictsort/core/sort_value.hpp"
#include "frame/pyref.hpp"

namespace vesk {

class CellTable {
 public:
  CellTable(std::size_t rows, std::size_t columns);
  CellTable(const CellTable&) = delete;
  CellTable& operator=(const CellTable&) = delete;
  ~CellTable();

  std::size_t rows() const { return rows_; }
  std::span<const SortValue> cells() const { return {cells_.get(), filled_}; }
  const SortValue* row(std::size_t index) const { return cells_.get() + index * columns_; }

  // Cells are appended row by row, in column order.
  void append_none() { cells_[filled_++].set_none(); }
  void append_int(std::int64_t value) { cells_[filled_++].set_int(value); }
  void append_float(double value) { cells_[filled_++].set_float(value); }
  // `text` is the UTF-8 form of the str `owner`, which the table holds when
  // the cell views it rather than copies it.
  void append_str(std::string_view text, PyObject* owner);
  void append_object(Ref object) {
    cells_[filled_++].set_object(object.release());
    ++objects_;
  }
  // A number with its double and its exact value (an int, a Decimal, a Fraction).
  void append_exact(double rounded, Ref exact);

  // The exact value of an Exact cell, borrowed from the table.
  PyObject* exact_value(const SortValue& cell) const {
    return exact_values_[cell.exact_index()].get();
  }

 private:
  std::size_t rows_;
  std::size_t columns_;
  std::size_t filled_ = 0;
  std::size_t objects_ = 0;  // Object cells, whose references the table owns
  std::unique_ptr<SortValue[]> cells_;
  std::vector<Ref> held_texts_;
  std::vector<Ref> exact_values_;
};

inline PyObject* object_of(const SortValue& cell) {
  return static_cast<PyObject*>(cell.as_object());
}

}  // namespace vesk
