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

namespace vesk::records {

// `cells` holds `descending.size()` cells for each of `rows` records, each
// column all numbers or all texts (and None). Returns one handle per record
// in sorted order (with no column, the records' order); a handle's `row` is
// the record's index. The records are put in order by their inline keys,
// then each run of records the keys leave tied by the rest of the row (a
// text column by its next eight bytes at a time). With several threads,
// blocks of records are sorted by key on their own threads and merged, pairs
// of blocks at a time, and the tied runs are shared among the threads; the
// order is the same stable order.
std::vector<KeyedHandle> sort_records(std::span<const SortValue> cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads = 1);

// The same, taking the cells: they are freed as soon as the keys decide
// every comparison, before the sort needs its scratch space. With a `limit`,
// only the first `limit` handles of that order are returned, and only the
// rows whose key can place them there are sorted.
std::vector<KeyedHandle> sort_records(std::vector<SortValue>&& cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads = 1,
                                      std::optional<std::size_t> limit = std::nullopt);

}  // namespace vesk::records
