#include "records/core/parallel_scan.hpp"

#include <algorithm>
#include <cstring>

#include "records/core/block_join.hpp"
#include "records/core/byte_count.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Whether the byte at `at` follows an escape: an odd run of backslashes. In
// the backslash dialect a backslash takes the byte after it in a quoted
// field or not, so the pairs follow from the run alone.
bool escaped_at(std::string_view input, std::size_t at) noexcept {
  std::size_t run = 0;
  while (at > run && input[at - run - 1] == '\\') ++run;
  return run % 2 == 1;
}

std::size_t count_quotes(std::string_view input, std::size_t from, std::size_t to,
                         bool backslash) noexcept {
  if (!backslash) {
    // Every quote counts: a plain count, many bytes at a time (a search per
    // quote is slow where fields are quoted).
    return count_byte(input.substr(from, to - from), '"');
  }
  std::size_t count = 0;
  const char* p = input.data() + from;
  const char* const end = input.data() + to;
  while (p != end) {
    const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    if (found == nullptr) break;
    const char* quote = static_cast<const char*>(found);
    if (!backslash || !escaped_at(input, static_cast<std::size_t>(quote - input.data()))) ++count;
    p = quote + 1;
  }
  return count;
}

// The first position after a line break that follows an even number of
// quotes counted from `at` (with `odd` quotes before `at`), or the end.
// Escaped quotes and line breaks count for nothing.
std::size_t first_record_start(std::string_view input, std::size_t at, bool odd,
                               bool backslash) noexcept {
  for (; at < input.size(); ++at) {
    const char c = input[at];
    if (c != '"' && c != '\n') continue;
    if (backslash && escaped_at(input, at)) continue;
    if (c == '"') {
      odd = !odd;
    } else if (!odd) {
      return at + 1;
    }
  }
  return input.size();
}

ParallelBody scan_sequentially(std::string_view input, std::size_t from, const CsvDialect& dialect,
                               std::span<const int> wanted, std::size_t columns, WorkStop* stop,
                               const FilterMaker& filters) {
  ParallelBody body;
  body.arenas.push_back(std::make_unique<TextArena>());
  std::unique_ptr<RecordFilter> filter = filters ? filters() : nullptr;
  body.scan = scan_body(input, from, input.size(), dialect, wanted, columns, body.records,
                        body.cells, *body.arenas.back(), stop, filter.get());
  if (filter) body.filters.push_back(std::move(filter));
  return body;
}

struct Block {
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  std::unique_ptr<TextArena> arena = std::make_unique<TextArena>();
  std::unique_ptr<RecordFilter> filter;
  BodyScan scan;
};

}  // namespace

ParallelBody scan_body_parallel(std::string_view input, std::size_t from, const CsvDialect& dialect,
                                std::span<const int> wanted, std::size_t columns,
                                std::size_t threads, std::size_t block, WorkStop* stop,
                                const FilterMaker& filters) {
  const std::size_t size = input.size() - std::min(from, input.size());
  const std::size_t count = std::min(threads * 4, size / std::max<std::size_t>(block, 1));
  if (threads <= 1 || count <= 1) {
    return scan_sequentially(input, from, dialect, wanted, columns, stop, filters);
  }

  std::vector<std::size_t> cut(count + 1);
  for (std::size_t b = 0; b <= count; ++b) cut[b] = from + size / count * b;
  cut[count] = input.size();
  std::vector<std::size_t> quotes(count);
  parallel_for(
      count, threads,
      [&](std::size_t b) {
        quotes[b] = count_quotes(input, cut[b], cut[b + 1], dialect.backslash_escapes);
      },
      stop);
  std::vector<std::size_t> starts(count + 1, input.size());
  starts[0] = from;
  std::vector<bool> odd_before(count, false);
  for (std::size_t b = 1; b < count; ++b)
    odd_before[b] = odd_before[b - 1] != (quotes[b - 1] % 2 == 1);
  parallel_for(
      count - 1, threads,
      [&](std::size_t i) {
        const std::size_t b = i + 1;
        starts[b] = first_record_start(input, cut[b], odd_before[b], dialect.backslash_escapes);
      },
      stop);
  for (std::size_t b = 1; b <= count; ++b) starts[b] = std::max(starts[b], starts[b - 1]);

  std::vector<Block> blocks(count);
  if (filters) {
    for (Block& part : blocks) part.filter = filters();
  }
  parallel_for(
      count, threads,
      [&](std::size_t b) {
        Block& part = blocks[b];
        // Reserved, not touched: a vector grown by doubling frees each
        // smaller array it outgrows, after which the allocator keeps the
        // freed memory instead of giving it back, and the blocks' arrays
        // together then take far more than the records they hold.
        part.records.reserve((starts[b + 1] - starts[b]) / 64 + 16);
        part.cells.reserve(part.records.capacity() * columns);
        part.scan = scan_body(input, starts[b], starts[b + 1], dialect, wanted, columns,
                              part.records, part.cells, *part.arena, stop, part.filter.get());
      },
      stop);
  if (should_stop(stop)) {
    ParallelBody stopped;
    stopped.scan.status = ScanStatus::Unsure;
    return stopped;
  }
  for (std::size_t b = 0; b < count; ++b) {
    const bool empty = starts[b] == starts[b + 1];
    const bool joined = empty || blocks[b].scan.next == starts[b + 1] || b + 1 == count;
    if (blocks[b].scan.status == ScanStatus::Fault && !empty) {
      // Every block before it ended where this one began: it began at a
      // record, and its mistake is the input's first.
      ParallelBody faulty;
      faulty.scan = blocks[b].scan;
      return faulty;
    }
    if (blocks[b].filter && blocks[b].filter->given_up()) {
      ParallelBody unsure;
      unsure.scan.status = ScanStatus::Unsure;
      return unsure;
    }
    if (blocks[b].scan.status != ScanStatus::Ok || !joined) {
      return scan_sequentially(input, from, dialect, wanted, columns, stop, filters);
    }
  }

  // Each block copied to its place on the threads and freed once copied, a
  // round of blocks at a time: the input's records are held about once.
  ParallelBody body;
  if (!join_blocks(body.records, count, [&](std::size_t b) -> auto& { return blocks[b].records; },
                   threads, stop) ||
      !join_blocks(body.cells, count, [&](std::size_t b) -> auto& { return blocks[b].cells; },
                   threads, stop)) {
    body.scan.status = ScanStatus::Unsure;
    return body;
  }
  for (Block& part : blocks) {
    body.arenas.push_back(std::move(part.arena));
    if (part.filter) body.filters.push_back(std::move(part.filter));
  }
  body.scan.next = input.size();
  return body;
}

}  // namespace vesk::records
