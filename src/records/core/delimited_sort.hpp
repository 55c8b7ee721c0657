// The whole in-memory sort of a delimited input (CSV, TSV): check the text,
// find the header and the records, read the sort columns, sort. What is
// left is writing the records in the order found (ordered_output.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/sort_value.hpp"
#include "records/core/column_keys.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/record_sort.hpp"
#include "records/core/text_arena.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

struct SortKeyColumn {
  bool descending = false;
  ColumnMode mode = ColumnMode::Guess;
  ColumnOptions options;
  // Empty: missing values sort first ascending, last descending; else
  // whether they sort last, in either direction.
  std::optional<bool> missing_last;
};

enum class Stage { Scanning, Reading, Sorting, Checking, Writing };

struct SortedInput {
  // Fault: the input has a mistake that ends the command, the first one the
  // reference reader would meet. Unsure: the input holds something this
  // pipeline leaves to the reference reader (a form it does not read itself).
  ScanStatus status = ScanStatus::Ok;
  InputFault fault;
  std::string_view text;     // the input after its byte order mark: records index it
  std::string_view header;   // empty when the input has no record at all
  std::string_view newline;  // for records that end without a line break
  std::vector<RecordSpan> records;
  std::vector<KeyedHandle> order;
};

// `columns` must name distinct columns. Without `header` the first record
// is data like the others. `readers.positions` gets the first record's
// fields. `on_stage(stage, records)` is told when each stage begins, and
// it and the readers are only ever called from the calling thread. The work
// runs on up to `threads` threads, in blocks of at least `block` bytes.
// Once `stop` (when given) says stop, the work ends early, as Unsure.
struct Parallelism {
  std::size_t threads = 1;
  std::size_t block = std::size_t{1} << 20;
  WorkStop* stop = nullptr;
};

// `order` holds only the `selection` of the sorted records (record_sort.hpp):
// with `selection.check`, the first record out of order, if any.

SortedInput sort_delimited(std::string_view input, const CsvDialect& dialect,
                           const std::vector<SortKeyColumn>& columns, bool header,
                           const ValueReaders& readers,
                           const std::function<void(Stage, std::size_t)>& on_stage,
                           Parallelism parallelism = {}, Selection selection = {});

// The same for JSON Lines: `names` holds each sort column's key (UTF-8).
// Only `readers.number` and `readers.date` are asked.
SortedInput sort_json_lines(std::string_view input, const std::vector<std::string>& names,
                            const std::vector<SortKeyColumn>& columns, const ValueReaders& readers,
                            const std::function<void(Stage, std::size_t)>& on_stage,
                            Parallelism parallelism = {}, Selection selection = {});

}  // namespace vesk::records
