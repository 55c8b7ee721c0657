// One segment of an input larger than memory: the records that start in a
// byte range, read and (in the second pass) sorted into a run on disk.
//
// The first pass reads every segment's sort columns to decide how each
// guessed column reads over the whole input (and whether its numbers need
// doubles); the second pass reads them again in that mode, so that every
// run's keys compare the same way as in an in-memory sort.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/core/column_keys.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/delimited_sort.hpp"
#include "records/core/value_reading.hpp"

namespace vesk::records {

struct SegmentColumn {
  ColumnMode mode = ColumnMode::Guess;
  bool reals = false;  // the column's numbers are compared as doubles
  // In a result: some value of the column is not missing. A segment whose
  // values are all missing says nothing of how the column reads (its guess
  // is numbers, vacuously).
  bool filled = false;
  // Where missing values go, as SortKeyColumn::missing_last: a run's
  // entries then hold the keys place_missing makes, a flag before each
  // placed column, which a merge compares in placed_directions.
  std::optional<bool> missing_last;
  // In a result of reading only: the first value of a column of dates whose
  // day and month could be swapped (an error if it reads as dates over the
  // whole input), else empty.
  std::string ambiguous;
  ColumnOptions options;
  // In a first pass's result, for a guessed column with a decimal comma:
  // whether every value of the segment reads as a number with the decimal
  // comma (then `reals` of that reading in comma_reals), while `mode` and
  // `reals` tell how the column reads without it. The whole input reads
  // with the decimal comma only when every segment does.
  bool comma_numbers = false;
  bool comma_reals = false;
};

struct SegmentResult {
  // Fault (CSV and TSV): the segment holds the input's first mistake.
  ScanStatus status = ScanStatus::Ok;
  InputFault fault;
  std::size_t next = 0;                // where the next segment starts
  std::vector<SegmentColumn> columns;  // how each column read in this segment
  int write_error = 0;
  // JSON Lines: the line break of the segment's first record (see
  // first_record_newline), empty when it has none.
  std::string_view first_newline;
  std::size_t first_record_end = 0;  // JSON Lines: where its first record ends
};

// Reads the records of `text` (the input after its byte order mark) that
// start in [from, soft_end). With `run_fd` < 0 it only reads (first pass);
// otherwise the columns must have a fixed mode and the sorted records go to
// the run on `run_fd`, only the `selection` of them (record_sort.hpp). Once
// `stop` says stop, the result is Unsure and the run means nothing.
SegmentResult sort_segment(std::string_view text, std::size_t from, std::size_t soft_end,
                           const CsvDialect& dialect, std::span<const int> wanted,
                           std::span<const SegmentColumn> columns, std::span<const bool> descending,
                           const ValueReaders& readers, int run_fd, std::string_view newline,
                           std::size_t threads, WorkStop* stop = nullptr,
                           Selection selection = {});

// The same for JSON Lines: the lines that start in [from, soft_end), with
// `names` the sort columns' keys. `present[k]` tells whether some record
// of the segment has the field of column k. A line that the scan does not
// read ends it as Fault, UnreadLine, [record, at) that line (the reference
// reader reads it, for the error it words); bytes that are no UTF-8, after
// lines that read, as Fault, NotUtf8.
SegmentResult sort_json_segment(std::string_view text, std::size_t from, std::size_t soft_end,
                                std::span<const std::string> names,
                                std::span<const SegmentColumn> columns,
                                std::span<const bool> descending, const ValueReaders& readers,
                                int run_fd, std::string_view newline, std::size_t threads,
                                std::vector<bool>& present, WorkStop* stop = nullptr,
                                Selection selection = {});

}  // namespace vesk::records
