#include "dictsort/sort_rows.hpp"

#include <memory>

#include "dictsort/compare.hpp"
#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/text_ties.hpp"
#include "frame/internal_failure.hpp"

namespace vesk {

namespace {
// Comparisons between two looks at pending signals.
constexpr std::uint32_t signal_check_interval = 1 << 16;
}  // namespace

SortedRows::SortedRows(std::size_t size) : size_(size) {
  try {
    handles_ = std::make_unique_for_overwrite<KeyedHandle[]>(size);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(size * sizeof(KeyedHandle));
  }
}

SortedRows sort_rows(const CellTable& table, const ColumnList& columns) {
  SortedRows sorted(table.rows());
  const std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) descending[k] = columns[k].descending;
  const std::span<const bool> directions(descending.get(), columns.size());
  const InterpreterFallback fallback(table);
  const std::size_t exact_columns =
      build_inline_keys(table.cells(), columns.size(), directions, sorted.handles());
  const std::span<KeyedHandle> all = sorted.handles();

  // Long sorts answer Ctrl-C: pending signals are looked at every so many
  // comparisons and before every radix pass.
  std::uint32_t comparisons = 0;
  const auto count_comparison = [&comparisons] {
    if (++comparisons % signal_check_interval == 0) answer_signals();
  };
  // Among handles of equal key, the columns after the exactly encoded ones decide.
  const auto rest_decides_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(table.row(a.row), table.row(b.row), directions, fallback, exact_columns) ==
           CompareResult::Less;
  };
  const auto rest_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    count_comparison();
    return rest_decides_less(a, b);
  };
  const auto row_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    count_comparison();
    if (a.key != b.key) return a.key < b.key;
    return exact_columns < columns.size() && rest_decides_less(a, b);
  };
  // Up to 20 rows this keeps the exact order of the straight insertion sort;
  // a few more rows are not worth the radix sort's histograms.
  if (all.size() <= row_sort_detail::straight_insertion_limit ||
      !radix_sort_by_key(all, answer_signals)) {
    sort_handles(all, row_is_less);
    return sorted;
  }
  if (exact_columns == columns.size()) return sorted;
  // Each run of rows the key leaves tied; a run of texts is ordered by its
  // next bytes, seven at a time, before any whole-text comparison.
  const auto cell_of = [&](const KeyedHandle& handle) -> const SortValue& {
    return table.row(handle.row)[exact_columns];
  };
  const bool text_descending = directions[exact_columns];
  const auto later_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    count_comparison();
    return compare_rows(table.row(a.row), table.row(b.row), directions, fallback,
                        exact_columns + 1) == CompareResult::Less;
  };
  sort_tied_runs(all, cell_of, text_descending, rest_is_less, later_is_less, answer_signals);
  return sorted;
}

}  // namespace vesk
