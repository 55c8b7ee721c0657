// What sorting records in memory costs, and so which inputs are sorted in
// runs and how much of the input one run takes.
//
// Besides the input's bytes (mapped or held), the sort holds per record its
// span, a sort key cell per column and the sort's handles and scratch space,
// and while the input is scanned on several threads each block's records
// and cells twice. Measured on one-column inputs of short records, that is
// 70 to 80 bytes per record, and about 30 to 45 more per further column;
// texts copied out of the input (quoted texts with escapes) cost up to half
// its size again. The estimate is a little above all of these, so that an
// input of short records is not taken for a small one by its size alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/core/work_stop.hpp"

namespace vesk::records {

constexpr std::uint64_t sort_memory_per_record(std::size_t columns) {
  return 64 + 48 * static_cast<std::uint64_t>(columns);
}

// Bytes of memory an in-memory sort of `records` records in `bytes` bytes of
// input, by `columns` columns, takes at most (the input included).
constexpr std::uint64_t sort_memory(std::uint64_t bytes, std::uint64_t records,
                                    std::size_t columns) {
  return bytes + bytes / 2 + records * sort_memory_per_record(columns);
}

// The line breaks in `text` (an upper bound of its records, blank lines and
// line breaks inside quoted fields counted too), counted on `threads` threads,
// a stretch of bytes at a time, asking `stop` between them (once it says
// stop, the count means nothing).
std::uint64_t count_lines(std::string_view text, std::size_t threads, WorkStop* stop = nullptr);

// Where a segment that starts at `from` ends (records that start before the
// answer belong to it) so that its sort takes at most `budget` bytes by
// sort_memory, counting lines as records. It reaches at least `min_bytes`
// past `from` (and at least one byte), at most the end of the text.
std::size_t segment_end(std::string_view text, std::size_t from, std::uint64_t budget,
                        std::size_t min_bytes, std::size_t columns);

}  // namespace vesk::records
