// Row ordering: sorts positions of rows, never the rows themselves, so an
// abandoned sort leaves every cell where its table can release it.
#pragma once

#include <memory>
#include <span>

#include "dictsort/cell_table.hpp"
#include "dictsort/columns.hpp"
#include "dictsort/core/inline_key.hpp"

namespace vesk {

// The handles of all rows in stable sorted order; a handle's `row` is the
// item's position in the list.
class SortedRows {
 public:
  explicit SortedRows(std::size_t size);
  std::span<KeyedHandle> handles() { return {handles_.get(), size_}; }
  std::span<const KeyedHandle> handles() const { return {handles_.get(), size_}; }

 private:
  std::unique_ptr<KeyedHandle[]> handles_;
  std::size_t size_;
};

SortedRows sort_rows(const CellTable& table, const ColumnList& columns);

}  // namespace vesk
