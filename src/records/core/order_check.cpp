#include "records/core/order_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "records/core/number_cells.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Fewer records than this per thread are compared on one thread.
constexpr std::size_t min_rows_per_stretch = std::size_t{1} << 15;

}  // namespace

std::optional<std::size_t> first_out_of_order(std::span<const SortValue> cells, std::size_t rows,
                                              std::span<const bool> descending, bool strict,
                                              std::size_t threads, WorkStop* stop) {
  const std::size_t columns = descending.size();
  if (rows < 2) return std::nullopt;
  const auto out_of_order = [&](std::size_t row) {
    const CompareResult result = compare_rows(cells.data() + row * columns,
                                              cells.data() + (row - 1) * columns, descending,
                                              exact_tie);
    return result == CompareResult::Less || (strict && result == CompareResult::Equal);
  };
  const std::size_t stretches =
      std::max<std::size_t>(1, std::min(threads * 4, rows / min_rows_per_stretch));
  // The first record out of order found so far: a stretch that starts past
  // it has nothing to add, and one that finds an earlier one lowers it.
  std::atomic<std::size_t> first{SIZE_MAX};
  parallel_for(
      stretches, threads,
      [&](std::size_t s) {
        const std::size_t begin = std::max<std::size_t>(1, rows / stretches * s);
        const std::size_t end = s + 1 == stretches ? rows : rows / stretches * (s + 1);
        for (std::size_t row = begin; row < end; ++row) {
          if (row >= first.load(std::memory_order_relaxed)) return;
          const bool stretch = (row - begin) % WorkStop::check_rows == WorkStop::check_rows - 1;
          if (stretch) {
            advanced(stop, WorkStop::check_rows);
            if (should_stop(stop)) return;
          }
          if (!out_of_order(row)) continue;
          std::size_t seen = first.load(std::memory_order_relaxed);
          while (row < seen && !first.compare_exchange_weak(seen, row)) {
          }
          return;
        }
      },
      stop);
  const std::size_t found = first.load();
  if (found == SIZE_MAX) return std::nullopt;
  return found;
}

}  // namespace vesk::records
