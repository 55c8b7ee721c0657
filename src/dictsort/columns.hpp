// Reading the `columns` argument of multikeysort.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/native_error.hpp"

namespace vesk {

struct ColumnSpec {
  std::string name;  // the caller's column text without its one leading "-"
  bool descending = false;
};

using ColumnList = std::vector<ColumnSpec>;

ColumnSpec parse_column(std::string_view text);

// Never fails: anything it cannot read gives no columns.
ColumnList read_columns(PyObject* columns);

}  // namespace vesk
