/*
 * Counts line breaks on several threads as an upper bound of the records, and finds where a
 * segment of the input must end so that sorting it in memory stays within a byte budget by
 * sort_memory. count_lines splits the text into equal parts, one per thread, and each part polls
 * the stop between stretches. segment_end walks forward from the segment's start, first by whole
 * blocks and then line by line.
 */
#include "records/core/sort_memory.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "records/core/byte_count.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

constexpr std::size_t count_block = std::size_t{1} << 16;

std::uint64_t lines_in(std::string_view text) {
  return count_byte(text, '\n');
}

}  // namespace

std::uint64_t count_lines(std::string_view text, std::size_t threads, WorkStop* stop) {
  // One part per 4 MiB (size >> 22), no more than the threads and at least one: a 10 MiB text on 8
  // threads gets 2 parts.
  const std::size_t parts = std::max<std::size_t>(1, std::min(threads, text.size() >> 22));
  std::vector<std::uint64_t> counts(parts, 0);
  parallel_for(
      parts, parts,
      [&](std::size_t part) {
        const std::size_t begin = text.size() / parts * part;
        // The last part also takes the remainder of the division, so every byte is counted exactly
        // once.
        const std::size_t end = part + 1 == parts ? text.size() : text.size() / parts * (part + 1);
        for (std::size_t at = begin; at < end; at += WorkStop::check_bytes) {
          const std::size_t stretch = std::min(WorkStop::check_bytes, end - at);
          counts[part] += lines_in(text.substr(at, stretch));
          advanced(stop, stretch);
          // A stopped part returns with a partial count, so after a stop the total means nothing.
          if (should_stop(stop)) return;
        }
      },
      stop);
  std::uint64_t total = 0;
  for (const std::uint64_t count : counts) total += count;
  return total;
}

std::size_t segment_end(std::string_view text, std::size_t from, std::uint64_t budget,
                        std::size_t min_bytes, std::size_t columns) {
  // Even when not one line fits the budget, the segment reaches min_bytes (and at least one byte),
  // so a caller stepping segment by segment always moves forward.
  const std::size_t floor = std::min(text.size(), from + std::max<std::size_t>(min_bytes, 1));
  std::size_t at = from;
  std::uint64_t lines = 0;
  // Whole blocks while they fit, then line by line in the block that does not.
  while (at < text.size()) {
    const std::size_t block = std::min(count_block, text.size() - at);
    const std::uint64_t more = lines_in(text.substr(at, block));
    // A whole 64 KiB block is counted with one byte count. The first block that would break the
    // budget is left to the line-by-line loop below.
    if (sort_memory(at + block - from, lines + more, columns) > budget) break;
    at += block;
    lines += more;
  }
  while (at < text.size() && sort_memory(at - from, lines, columns) <= budget) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t line_end =
        found == nullptr
            ? text.size()
            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    // A last line with no line break runs to the end of the text. It is taken only if the cost
    // with it still fits the budget.
    if (sort_memory(line_end - from, lines + 1, columns) > budget) break;
    at = line_end;
    ++lines;
  }
  return std::max(at, floor);
}

}  // namespace vesk::records
