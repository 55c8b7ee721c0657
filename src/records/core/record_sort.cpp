#include "records/core/record_sort.hpp"

#include <algorithm>

#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Fewer rows than this per thread are sorted on one thread.
constexpr std::size_t min_rows_per_block = 1 << 14;

// Every column holds one kind of key, so no pair needs anything but the
// native comparisons.
CompareResult never_asked(const SortValue&, const SortValue&) { return CompareResult::Equal; }

}  // namespace

// The sort; `release`, when given, holds the cells and is emptied once the
// keys decide every comparison.
std::vector<KeyedHandle> sort_keyed(std::span<const SortValue> cells, std::size_t rows,
                                    std::span<const bool> descending, std::size_t threads,
                                    std::vector<SortValue>* release);

std::vector<KeyedHandle> sort_records(std::span<const SortValue> cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads) {
  return sort_keyed(cells, rows, descending, threads, nullptr);
}

std::vector<KeyedHandle> sort_records(std::vector<SortValue>&& cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads) {
  std::vector<SortValue> owned = std::move(cells);
  return sort_keyed(owned, rows, descending, threads, &owned);
}

std::vector<KeyedHandle> sort_keyed(std::span<const SortValue> cells, std::size_t rows,
                                    std::span<const bool> descending, std::size_t threads,
                                    std::vector<SortValue>* release) {
  const std::size_t columns = descending.size();
  std::vector<KeyedHandle> handles(rows);
  if (columns == 0) {
    for (std::size_t row = 0; row < rows; ++row) handles[row] = {0, row};
    return handles;
  }
  const std::size_t exact_columns = build_inline_keys(cells, columns, descending, handles);
  if (exact_columns == columns && release != nullptr) {
    *release = {};
    cells = {};
  }
  const auto rest_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(cells.data() + a.row * columns, cells.data() + b.row * columns, descending,
                        never_asked, exact_columns) == CompareResult::Less;
  };
  const auto row_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    if (a.key != b.key) return a.key < b.key;
    return exact_columns < columns && rest_is_less(a, b);
  };
  const auto sort_block = [&](std::span<KeyedHandle> block) {
    if (!radix_sort_by_key(block)) {
      sort_handles(block, row_is_less);
      return;
    }
    if (exact_columns == columns) return;
    for (std::size_t first = 0; first < block.size();) {
      std::size_t last = first + 1;
      while (last < block.size() && block[last].key == block[first].key) ++last;
      if (last - first > 1) sort_handles(block.subspan(first, last - first), rest_is_less);
      first = last;
    }
  };

  const std::size_t blocks = threads <= 1 || rows < min_rows_per_block * 2
                                 ? 1
                                 : std::min(threads, rows / min_rows_per_block);
  if (blocks == 1) {
    sort_block(handles);
    return handles;
  }
  std::vector<std::size_t> bounds(blocks + 1);
  for (std::size_t b = 0; b <= blocks; ++b) bounds[b] = rows / blocks * b;
  bounds[blocks] = rows;
  parallel_for(blocks, threads, [&](std::size_t b) {
    sort_block(std::span<KeyedHandle>(handles).subspan(bounds[b], bounds[b + 1] - bounds[b]));
  });
  // Merge neighbouring sorted blocks until one is left; a handle of the
  // right block goes first only when it is less, which keeps the order stable.
  std::vector<KeyedHandle> other(rows);
  KeyedHandle* from = handles.data();
  KeyedHandle* to = other.data();
  while (bounds.size() > 2) {
    parallel_for(bounds.size() / 2, threads, [&](std::size_t pair) {
      const std::size_t lo = bounds[2 * pair];
      if (2 * pair + 2 >= bounds.size()) {  // an odd block out: copied as it is
        std::copy(from + lo, from + bounds.back(), to + lo);
        return;
      }
      const std::size_t mid = bounds[2 * pair + 1];
      const std::size_t hi = bounds[2 * pair + 2];
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) to[out++] = row_is_less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[out++] = from[i++];
      while (j < hi) to[out++] = from[j++];
    });
    std::vector<std::size_t> merged;
    for (std::size_t b = 0; b < bounds.size(); b += 2) merged.push_back(bounds[b]);
    if (merged.back() != rows) merged.push_back(rows);
    bounds = std::move(merged);
    std::swap(from, to);
  }
  if (from != handles.data()) std::copy(from, from + rows, handles.data());
  return handles;
}

}  // namespace vesk::records
