// Sorted runs on disk for inputs larger than memory: each run holds records
// in sorted order, each with the sort keys it was sorted by, and the runs
// are merged into the output. Equal keys keep the order of the runs, which
// is the input's order, so the merge is stable.
//
// A run is a sequence of entries: a u64 record length, then per column a
// kind byte (0 None, 1 Int, 2 Float, 3 Text, 4 an integer beyond 64 bits)
// and its value (8 bytes; a u64 length and the text; the nearest double and
// an i32 difference from it), then the record's bytes. Every length is 64
// bits: a record (a quoted field) may be larger than 4 GiB.
//
// More runs than may be open (or than their read buffers fit in memory) are
// merged in passes: a group of runs that lie next to each other in input
// order is merged into one run (merge_into_run), which takes their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/sort_value.hpp"
#include "numparse/core/interrupt_check.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/fd_writer.hpp"
#include "records/core/record_sort.hpp"

namespace vesk::records {

// The head of an entry: the record's length (its bytes follow the keys) and
// its sort keys.
void put_entry_head(FdWriter& out, std::uint64_t record_size, std::span<const SortValue> keys);

// Reads a run entry by entry, through a buffer of `buffer_size` bytes. The
// record of an entry is not held: copy_record streams it to a writer, so
// that a record of any size costs no more memory than the buffer.
class RunReader {
 public:
  RunReader(int fd, std::size_t columns, std::size_t buffer_size);

  // Reads the next entry's head (skipping what is left of the current
  // record); false at the end of the run or on an error (error()).
  bool next();

  const SortValue* keys() const { return keys_.data(); }
  std::uint64_t record_size() const { return record_size_; }
  // Copies the current entry's record to `out`; false on a read error.
  bool copy_record(FdWriter& out);
  int error() const { return error_; }

 private:
  bool fill();
  bool read_exact(void* to, std::size_t size, bool may_end);
  bool skip(std::uint64_t size);

  int fd_;
  std::size_t columns_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  std::vector<SortValue> keys_;
  std::vector<std::string> texts_;
  std::uint64_t record_size_ = 0;
  std::uint64_t record_left_ = 0;  // bytes of the current record not yet read
  int error_ = 0;
};

// Writes the records in `order` (indexes into `records`, whose keys are
// `columns` cells per record) to fd. A record without a line break gets
// `newline`. Returns 0, or the errno of the failed write.
int write_run(int fd, std::string_view text, std::span<const RecordSpan> records,
              std::span<const KeyedHandle> order, std::span<const SortValue> cells,
              std::size_t columns, std::string_view newline);

// Merges the runs (read from their start, each through a buffer of
// `buffer_size` bytes) into out_fd after `header`. Returns 0, or the errno of
// a failed read or write (EIO for a run that ends inside an entry). After
// every stretch of output `advanced` is told the bytes of records merged
// (written or left out) since it was last told, then `check` is asked; once it says stop, the
// merge ends there (check.stopped() tells so). Only the `selection` of the
// merged order is written: with `unique`, an entry whose keys equal those of
// the entry written before it is left out (the runs lie in input order, so
// the first of the input's equal records stays); after `limit` entries the
// merge ends.
int merge_runs(std::span<const int> run_fds, std::span<const bool> descending, int out_fd,
               std::string_view header, std::size_t buffer_size, InterruptCheck& check,
               const std::function<void(std::size_t)>& advanced = {}, Selection selection = {});

// Merges the runs into one run on run_fd, for a later merge. The same
// returns, checks and selection as merge_runs.
int merge_into_run(std::span<const int> run_fds, std::span<const bool> descending, int run_fd,
                   std::size_t buffer_size, InterruptCheck& check, Selection selection = {});

}  // namespace vesk::records
