// The body of a delimited input scanned by several threads.
//
// The input is cut into blocks. Where a block's records begin is found from
// the parity of the quotes before it (counted in parallel): the first line
// break after an even number of quotes ends a record. Each block is then
// scanned on its own thread, and the guesses are checked: the scan of each
// block must end exactly where the next one began. A quote inside an
// unquoted field can mislead the parity (in the backslash dialect, escaped
// quotes and line breaks are left out of it); the check then fails and the body
// is scanned again on one thread, so the result never depends on the guess.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "records/core/csv_scan.hpp"

namespace vesk::records {

struct ParallelBody {
  BodyScan scan;
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  // Unquoted or decoded copies of texts; cells point into them.
  std::vector<std::unique_ptr<TextArena>> arenas;
  // The filters of the scan that gave the records, when it had any.
  std::vector<std::unique_ptr<RecordFilter>> filters;
};

// As scan_body for input[from, end), on up to `threads` threads with blocks
// of at least `block` bytes. With `filters`, each block's scan keeps the
// records of a filter made for it.
using FilterMaker = std::function<std::unique_ptr<RecordFilter>()>;
ParallelBody scan_body_parallel(std::string_view input, std::size_t from, const CsvDialect& dialect,
                                std::span<const int> wanted, std::size_t columns,
                                std::size_t threads, std::size_t block, WorkStop* stop = nullptr,
                                const FilterMaker& filters = {});

}  // namespace vesk::records
