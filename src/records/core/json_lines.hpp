// The records of a JSON Lines input: one JSON object per line, blank lines
// skipped, and the top-level fields named by the sort columns.
//
// Every line is checked against the JSON grammar as the reference reader
// accepts it. A field of a sort column is read when it is a string (a text
// cell, escapes decoded), a number (an Int within 64 bits, else a Float),
// or null (None), true or false (their text, as the reference reads them);
// a record without the field gets None too. Anything else in a sort column
// (an array, an object, an integer beyond 64 bits), and any line that is not one well-formed object, answers Unsure,
// with the first such line: the reference reader reads it, to word its
// error, or (when it holds none) the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictsort/core/sort_value.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/text_arena.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

struct JsonLinesScan {
  ScanStatus status = ScanStatus::Ok;
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;  // names.size() per record
  std::vector<std::unique_ptr<TextArena>> arenas;
  std::vector<bool> present;  // per column: some record has the field
  // Unsure: where the first line not read starts (none when stopped).
  std::size_t unread_line = SIZE_MAX;
};

// Whether a line (its line break included) is blank: nothing on it but
// ASCII white space and the separator controls \x1c-\x1f, as the reference
// reader's strip() counts them. Other white space is left to the reference.
bool is_blank_line(std::string_view line) noexcept;

// The line break given to a record written without one: the first
// record's ("\r\n" or "\n"; "\n" when there is no record).
std::string_view first_record_newline(std::string_view input, std::span<const RecordSpan> records);

// `input` without its byte order mark; `names` are the sort columns' keys
// (UTF-8, distinct). Once `stop` says stop, the scan ends as Unsure.
JsonLinesScan scan_json_lines(std::string_view input, std::span<const std::string> names,
                              std::size_t threads, std::size_t block, WorkStop* stop = nullptr);

}  // namespace vesk::records
