#include "dictsort/sort_rows.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "dictsort/compare.hpp"
#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/text_ties.hpp"
#include "frame/internal_failure.hpp"

namespace vesk {

namespace {
// Comparisons between two looks at pending signals.
constexpr std::uint32_t signal_check_interval = 1 << 16;
// The words of next bytes are read for every row when at least one row in
// this many is tied with the one before it.
constexpr std::size_t min_tied_share_for_words = 8;
// ... and when no run is longer than one row in this many.
constexpr std::size_t max_run_share_for_words = 16;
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
  std::optional<TextKeyField> text_field;
  const std::size_t exact_columns =
      build_inline_keys(table.cells(), columns.size(), directions, sorted.handles(), &text_field);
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
  // Keys already in order take no radix scratch, whose room the words of
  // next bytes below would otherwise reuse.
  const bool keys_in_order =
      std::is_sorted(all.begin(), all.end(),
                     [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; });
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
  // Words of next bytes pay for their pass over every row only when many
  // rows are tied. They take as much memory as the radix scratch, which is
  // gone by now, but a run sorted by radix takes scratch of its own while
  // they are held: only runs of a small share of the rows may.
  std::size_t tied_rows = 0;
  std::size_t longest_run = 1;
  for (std::size_t i = 1, run = 1; i < all.size(); ++i) {
    run = all[i].key == all[i - 1].key ? run + 1 : 1;
    tied_rows += run > 1;
    longest_run = std::max(longest_run, run);
  }
  if (!text_field || keys_in_order || tied_rows < all.size() / min_tied_share_for_words ||
      longest_run > all.size() / max_run_share_for_words) {
    sort_tied_runs(all, cell_of, text_descending, rest_is_less, later_is_less, answer_signals);
    return sorted;
  }
  // The next bytes of every text, read in row order (the cells and texts lie
  // in about that order in memory) into an array no larger than the radix
  // sort's scratch, which is gone by now.
  const std::span<const SortValue> cells = table.cells();
  const std::size_t stride = columns.size();
  const std::size_t words = all.size() * next_key_words;
  std::unique_ptr<std::uint64_t[]> next_keys;
  try {
    next_keys = std::make_unique_for_overwrite<std::uint64_t[]>(words);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(words * sizeof(std::uint64_t));
  }
  constexpr std::size_t fetch_ahead = 40;
  for (std::size_t row = 0; row < all.size(); ++row) {
    if (row + fetch_ahead < all.size()) {
      const SortValue& ahead = cells[(row + fetch_ahead) * stride + exact_columns];
      if (ahead.kind() == SortValue::Kind::Str) __builtin_prefetch(ahead.as_str().data());
    }
    next_bytes_keys(cells[row * stride + exact_columns], *text_field, text_descending,
                    std::span<std::uint64_t, next_key_words>(&next_keys[row * next_key_words],
                                                             next_key_words));
  }
  const auto next_keys_of = [&](std::uint64_t row) -> const std::uint64_t* {
    return &next_keys[row * next_key_words];
  };
  sort_tied_runs_by_next_keys(all, next_keys_of, cell_of, text_descending, rest_is_less,
                              later_is_less, answer_signals);
  return sorted;
}

}  // namespace vesk
