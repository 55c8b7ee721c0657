#include "records/core/record_sort.hpp"

#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"

namespace vesk::records {

namespace {

// Every column holds one kind of key, so no pair needs anything but the
// native comparisons.
CompareResult never_asked(const SortValue&, const SortValue&) { return CompareResult::Equal; }

}  // namespace

std::vector<KeyedHandle> sort_records(std::span<const SortValue> cells,
                                      std::span<const bool> descending) {
  const std::size_t columns = descending.size();
  const std::size_t rows = columns == 0 ? 0 : cells.size() / columns;
  std::vector<KeyedHandle> handles(rows);
  if (columns == 0) {
    for (std::size_t row = 0; row < rows; ++row) handles[row] = {0, row};
    return handles;
  }
  const std::size_t exact_columns = build_inline_keys(cells, columns, descending, handles);
  const auto rest_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    const SortValue* x = cells.data() + a.row * columns;
    const SortValue* y = cells.data() + b.row * columns;
    for (std::size_t k = exact_columns; k < columns; ++k) {
      const CompareResult result = compare_values(x[k], y[k], never_asked);
      if (result != CompareResult::Equal) {
        return (descending[k] ? reversed(result) : result) == CompareResult::Less;
      }
    }
    return false;
  };
  const auto row_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    if (a.key != b.key) return a.key < b.key;
    return exact_columns < columns && rest_is_less(a, b);
  };
  const std::span<KeyedHandle> all(handles);
  if (!radix_sort_by_key(all)) {
    sort_handles(all, row_is_less);
    return handles;
  }
  if (exact_columns == columns) return handles;
  for (std::size_t first = 0; first < all.size();) {
    std::size_t last = first + 1;
    while (last < all.size() && all[last].key == all[first].key) ++last;
    if (last - first > 1) sort_handles(all.subspan(first, last - first), rest_is_less);
    first = last;
  }
  return handles;
}

}  // namespace vesk::records
