// Whether records are already in sorted order: each record against the one
// before it, by the comparison the sort makes, with no sort.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "dictsort/core/sort_value.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

// `cells` holds `descending.size()` cells for each of `rows` records, as
// sort_records takes them. Returns the first record that sorts before the
// one above it (with `strict`, also one equal to it on every column), or
// nothing when the records are in order. Equal records in input order are
// in order: the sort is stable. With several threads, stretches of records
// are compared on their own threads; the answer is the same. Once `stop`
// says stop, the answer means nothing.
std::optional<std::size_t> first_out_of_order(std::span<const SortValue> cells, std::size_t rows,
                                              std::span<const bool> descending, bool strict,
                                              std::size_t threads = 1, WorkStop* stop = nullptr);

}  // namespace vesk::records
