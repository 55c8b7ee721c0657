// Row ordering: sorts positions of rows, never the rows themselves, so an
// abandoned sort leaves every cell where its table can release it.
#pragma once

#include <vector>

#include "dictsort/cell_table.hpp"
#include "dictsort/columns.hpp"
#include "dictsort/core/inline_key.hpp"

namespace vesk {

// The row positions in stable sorted order (as handles whose `row` field is
// the item's position).
std::vector<KeyedHandle> sort_rows(const CellTable& table, const ColumnList& columns);

}  // namespace vesk
