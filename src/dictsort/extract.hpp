// Key extraction: which columns survive, and one row of cells per item.
#pragma once

#include <vector>

#include "dictsort/cell_table.hpp"
#include "dictsort/columns.hpp"
#include "frame/native_error.hpp"

namespace vesk {

// For each column, whether some dict item has its name as a text key.
using KeyCensus = std::vector<bool>;

// Reads only the keys stored in dict items (no user method is called; only a
// garbage collection started by an allocation can run Python code), and stops
// as soon as every column name has been seen.
KeyCensus collect_dict_keys(PyObject* items, const ColumnList& columns);

// Keeps the columns the census saw, in their order.
void filter_columns(ColumnList& columns, const KeyCensus& census);

// One row of cells per item, in list order; the list's length is fixed when
// extraction starts. Fails only with the IndexError of a list that shrank.
Result<std::unique_ptr<CellTable>> extract_rows(PyObject* items, const ColumnList& columns);

// The types whose values are exact numbers besides int (Decimal, Fraction),
// found once per call among the modules already imported.
class ExactNumberTypes {
 public:
  bool holds(PyObject* object);

 private:
  static Ref type_in_loaded_module(const char* module_name, const char* name);
  bool resolved_ = false;
  Ref decimal_;
  Ref fraction_;
};

// Appends the cell for one lookup outcome (null: the lookup failed, with its
// exception pending). Consumes the value.
void classify_value(Ref value, CellTable& table, ExactNumberTypes& exact_types);

}  // namespace vesk
