#include "dictsort/sort_rows.hpp"

#include <memory>

#include "dictsort/compare.hpp"
#include "dictsort/core/key_radix.hpp"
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
  const std::span<KeyedHandle> all(handles);

  // Among handles of equal key, the columns after the exactly encoded ones decide.
  const auto rest_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(columns, table.row(a.row), table.row(b.row), exact_columns) ==
           CompareResult::Less;
  };
  if (all.size() <= row_sort_detail::straight_insertion_limit) {
    // Small inputs keep the exact order of the straight insertion sort.
    sort_handles(all, [&](const KeyedHandle& a, const KeyedHandle& b) {
      return a.key != b.key ? a.key < b.key : rest_is_less(a, b);
    });
    return handles;
  }
  {
    std::vector<KeyedHandle> scratch = allocate_handles(all.size());
    radix_sort_by_key(all, scratch);
  }
  if (exact_columns == columns.size()) return handles;
  for (std::size_t first = 0; first < all.size();) {
    std::size_t last = first + 1;
    while (last < all.size() && all[last].key == all[first].key) ++last;
    if (last - first > 1) sort_handles(all.subspan(first, last - first), rest_is_less);
    first = last;
  }
  return handles;
}

}  // namespace vesk
