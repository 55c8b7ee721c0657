// Sorted runs on disk for inputs larger than memory: each run holds records
// in sorted order, each with the sort keys it was sorted by, and the runs
// are merged into the output. Equal keys keep the order of the runs, which
// is the input's order, so the merge is stable.
//
// A run is a sequence of entries: a u32 record length, then per column a
// kind byte (0 None, 1 Int, 2 Float, 3 Text) and its value (8 bytes, or a
// u32 length and the text), then the record's bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/sort_value.hpp"
#include "numparse/core/interrupt_check.hpp"
#include "records/core/csv_scan.hpp"

namespace vesk::records {

// Writes the records in `order` (indexes into `records`, whose keys are
// `columns` cells per record) to fd. A record without a line break gets
// `newline`. Returns 0, or the errno of the failed write.
int write_run(int fd, std::string_view text, std::span<const RecordSpan> records,
              std::span<const KeyedHandle> order, std::span<const SortValue> cells,
              std::size_t columns, std::string_view newline);

// Merges the runs (read from their start) into out_fd after `header`.
// Returns 0, or the errno of a failed read or write (EIO for a run that
// ends inside an entry). `check` is asked after every stretch of output;
// once it says stop, the merge ends there (check.stopped() tells so). With a
// `limit`, only that many first records are written.
int merge_runs(std::span<const int> run_fds, std::span<const bool> descending, int out_fd,
               std::string_view header, InterruptCheck& check,
               std::optional<std::size_t> limit = std::nullopt);

}  // namespace vesk::records
