// The stable order of records by their sort keys, through the sort cores:
// inline keys, the radix pass by key, and the merge sort for what the keys
// leave undecided.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/sort_value.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

// `cells` holds `descending.size()` cells for each of `rows` records, each
// column all numbers or all texts (and None). Returns one handle per record
// in sorted order (with no column, the records' order); a handle's `row` is
// the record's index. The records are put in order by their inline keys,
// then each run of records the keys leave tied by the rest of the row (a
// text column by its next bytes, seven at a time). With several threads,
// blocks of records are sorted by key on their own threads and merged, pairs
// of blocks at a time, and the tied runs are shared among the threads; the
// order is the same stable order. Once `stop` says stop, the order means
// nothing.
// Which handles of the sorted order are wanted: with `unique`, each handle
// whose row equals the row before it on every column is left out (the first
// of each run of equal rows stays); with a `limit`, only that many first
// handles are wanted. With `check`, nothing is sorted (delimited_sort.hpp):
// only the first record out of the sorted order is wanted, in its place in
// the input (with `unique`, a record equal to the one before it on every
// column is out of order too).
// With `kept_at_most`, only a scan that keeps the records that can be among
// the first `limit` is tried (limit_scan.hpp), keeping at most that many
// records; the input is left alone (Unsure) when it cannot be sorted so.
struct Selection {
  std::optional<std::size_t> limit;
  bool unique = false;
  bool check = false;
  std::optional<std::size_t> kept_at_most;
};

// Only the `selection` of that order is returned.
std::vector<KeyedHandle> sort_records(std::span<const SortValue> cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads = 1,
                                      WorkStop* stop = nullptr, Selection selection = {});

// The same, taking the cells: they are freed as soon as the keys decide
// every comparison, before the sort needs its scratch space. Only the
// `selection` of that order is returned; with a limit alone, only the rows
// whose key can place them among the first are sorted.
std::vector<KeyedHandle> sort_records(std::vector<SortValue>&& cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads = 1,
                                      WorkStop* stop = nullptr, Selection selection = {});

}  // namespace vesk::records
