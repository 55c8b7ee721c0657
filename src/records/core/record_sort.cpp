#include "records/core/record_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/text_ties.hpp"
#include "records/core/number_cells.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Fewer rows than this per thread are sorted on one thread.
constexpr std::size_t min_rows_per_block = 1 << 14;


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
  // First the stable order by key alone, then each run of rows that the key
  // leaves tied is sorted by what it does not decide.
  const auto key_is_less = [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; };
  const auto sort_by_key = [&](std::span<KeyedHandle> block) {
    if (!radix_sort_by_key(block)) sort_handles(block, key_is_less);
  };
  const auto rest_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(cells.data() + a.row * columns, cells.data() + b.row * columns, descending,
                        exact_tie, exact_columns) == CompareResult::Less;
  };
  const auto later_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(cells.data() + a.row * columns, cells.data() + b.row * columns, descending,
                        exact_tie, exact_columns + 1) == CompareResult::Less;
  };
  const auto cell_of = [&](const KeyedHandle& handle) -> const SortValue& {
    return cells[handle.row * columns + exact_columns];
  };
  const auto sort_ties = [&](std::span<KeyedHandle> range) {
    sort_tied_runs(range, cell_of, descending[exact_columns], rest_is_less, later_is_less, [] {});
  };

  const std::size_t blocks = threads <= 1 || rows < min_rows_per_block * 2
                                 ? 1
                                 : std::min(threads, rows / min_rows_per_block);
  if (blocks == 1) {
    sort_by_key(handles);
    if (exact_columns < columns) sort_ties(handles);
    return handles;
  }
  std::vector<std::size_t> bounds(blocks + 1);
  for (std::size_t b = 0; b <= blocks; ++b) bounds[b] = rows / blocks * b;
  bounds[blocks] = rows;
  parallel_for(blocks, threads, [&](std::size_t b) {
    sort_by_key(std::span<KeyedHandle>(handles).subspan(bounds[b], bounds[b + 1] - bounds[b]));
  });
  // Merge neighbouring sorted blocks until one is left; a handle of the
  // right block goes first only when its key is less, which keeps the order
  // stable.
  {
    std::vector<KeyedHandle> other(rows);
    KeyedHandle* from = handles.data();
    KeyedHandle* to = other.data();
    std::vector<std::size_t> merging = bounds;
    while (merging.size() > 2) {
      parallel_for(merging.size() / 2, threads, [&](std::size_t pair) {
        const std::size_t lo = merging[2 * pair];
        if (2 * pair + 2 >= merging.size()) {  // an odd block out: copied as it is
          std::copy(from + lo, from + merging.back(), to + lo);
          return;
        }
        const std::size_t mid = merging[2 * pair + 1];
        const std::size_t hi = merging[2 * pair + 2];
        std::size_t i = lo, j = mid, out = lo;
        while (i < mid && j < hi) to[out++] = from[j].key < from[i].key ? from[j++] : from[i++];
        while (i < mid) to[out++] = from[i++];
        while (j < hi) to[out++] = from[j++];
      });
      std::vector<std::size_t> merged;
      for (std::size_t b = 0; b < merging.size(); b += 2) merged.push_back(merging[b]);
      if (merged.back() != rows) merged.push_back(rows);
      merging = std::move(merged);
      std::swap(from, to);
    }
    if (from != handles.data()) std::copy(from, from + rows, handles.data());
  }
  if (exact_columns == columns) return handles;
  // The tied runs, shared among the threads in ranges that end between runs.
  for (std::size_t b = 1; b < blocks; ++b) {
    std::size_t at = std::max(bounds[b], bounds[b - 1]);
    while (at < rows && handles[at].key == handles[at - 1].key) ++at;
    bounds[b] = at;
  }
  parallel_for(blocks, threads, [&](std::size_t b) {
    sort_ties(std::span<KeyedHandle>(handles).subspan(bounds[b], bounds[b + 1] - bounds[b]));
  });
  return handles;
}

}  // namespace vesk::records
