// Writes the header and then the records' original bytes in sorted order to
// a file descriptor, gathered into large writes.
#pragma once

#include <span>
#include <string_view>

#include "dictsort/core/inline_key.hpp"
#include "numparse/core/interrupt_check.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/work_progress.hpp"

namespace vesk::records {

// 0 when everything was written, else the errno of the failed write.
// A record without a line break (the last one of an input that does not end
// in one) gets `newline`.
// With several threads, batches of records are gathered on their own threads
// and written in order. `check` is asked after every stretch of output; once
// it says stop, the writing ends there (check.stopped() tells so). The
// records written are counted in `progress`, when given.
int write_ordered(int fd, std::string_view input, std::string_view header, std::string_view newline,
                  std::span<const KeyedHandle> order, std::span<const RecordSpan> records,
                  std::size_t threads, InterruptCheck& check, WorkProgress* progress = nullptr);

// The same bytes into memory: `ordered_size` tells how many, `copy_ordered`
// fills a buffer of that size.
std::size_t ordered_size(std::string_view input, std::string_view header, std::string_view newline,
                         std::span<const KeyedHandle> order, std::span<const RecordSpan> records);
void copy_ordered(char* out, std::string_view input, std::string_view header,
                  std::string_view newline, std::span<const KeyedHandle> order,
                  std::span<const RecordSpan> records);

}  // namespace vesk::records
