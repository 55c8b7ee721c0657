#include "dictsort/sort_rows.hpp"

#include <memory>

#include "dictsort/compare.hpp"
#include "dictsort/core/row_sort.hpp"
#include "frame/internal_failure.hpp"

namespace vesk {

namespace {

std::vector<KeyedHandle> allocate_handles(std::size_t count) {
  try {
    return std::vector<KeyedHandle>(count);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(count * sizeof(KeyedHandle));
  }
}

}  // namespace

std::vector<KeyedHandle> sort_rows(const CellTable& table, const ColumnList& columns) {
  std::vector<KeyedHandle> handles = allocate_handles(table.rows());
  const std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) descending[k] = columns[k].descending;
  const std::size_t exact_columns =
      build_inline_keys(table.cells(), columns.size(), {descending.get(), columns.size()}, handles);
  if (handles.size() < 2) return handles;

  if (exact_columns == columns.size()) {
    sort_handles(std::span<KeyedHandle>(handles),
                 [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; });
  } else {
    // Equal keys leave the columns after the exactly encoded ones to decide.
    sort_handles(std::span<KeyedHandle>(handles),
                 [&](const KeyedHandle& a, const KeyedHandle& b) {
                   if (a.key != b.key) return a.key < b.key;
                   return compare_rows(columns, table.row(a.row), table.row(b.row),
                                       exact_columns) == CompareResult::Less;
                 });
  }
  return handles;
}

}  // namespace vesk
