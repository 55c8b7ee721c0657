// The record and field boundaries of delimited text (CSV, TSV): fields may
// be quoted, a quote inside a quoted field is written twice (or, in the
// backslash dialect, after a backslash), and a quoted field may hold
// separators and line breaks. Records end with "\n", "\r\n" or the end of
// the text; a line with nothing on it is no record.
//
// The scanner reads what it reads exactly as the tool's reference reader
// does. A mistake that the reference reader reports (malformed quoting, a
// "\r" alone, a record whose field count differs from the first record's)
// ends the scan as `Fault`, with the first such mistake; what it does not
// handle itself (a "\r" before another "\r" or the end, a field too long for
// a cell) as `Unsure`, leaving the input to the reference reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictsort/core/sort_value.hpp"
#include "records/core/byte_characters.hpp"
#include "records/core/input_fault.hpp"
#include "records/core/record_filter.hpp"
#include "records/core/text_arena.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

enum class ScanStatus { Ok, Unsure, Fault };

// How the fields of a delimited text are written.
struct CsvDialect {
  // Implicit: a delimiter alone is the common dialect (doubled quotes, UTF-8).
  constexpr CsvDialect(char delimiter_ = ',', bool backslash_escapes_ = false,
                       const ByteCharacters* characters_ = nullptr) noexcept
      : delimiter(delimiter_), backslash_escapes(backslash_escapes_), characters(characters_) {}

  char delimiter;
  // A backslash makes the byte after it part of the field, in a quoted field
  // or not: a quote, the delimiter, a line break, a backslash. A quote inside
  // a quoted field may still be doubled, and one inside an unquoted field is
  // itself.
  bool backslash_escapes;
  // The input's single-byte encoding; null for UTF-8. Fields are found in
  // the bytes as they lie, and values decoded to UTF-8.
  const ByteCharacters* characters;
};

// Where a record's text lies in the input: [begin, end), its line break
// included when it has one.
struct RecordSpan {
  std::uint64_t begin;
  std::uint64_t end;
};

struct HeaderScan {
  ScanStatus status = ScanStatus::Ok;
  InputFault fault;                // what is wrong, for Fault
  bool found = false;              // false: the input holds no record at all
  std::vector<std::string> names;  // the header's fields, unquoted (UTF-8)
  std::string_view text;           // the header line(s) as written
  bool crlf = false;               // the header ends in "\r\n"
  std::size_t body_start = 0;      // where the first record after the header starts
};

// The input after a leading UTF-8 byte order mark.
std::string_view without_byte_order_mark(std::string_view input) noexcept;

// Finds the header: the first record of `input` (blank lines before it skipped).
HeaderScan scan_header(std::string_view input, const CsvDialect& dialect);

// The sort fields of the records in input[from, to): `wanted[f]` is the sort
// column that field f of a record feeds, or -1. Each record must have exactly
// `wanted.size()` fields and must start in [from, to); the last may run past
// `to` (a quoted line break) up to the end of the input. Appends one span per
// record, and `columns` cells per record (texts pointing into the input, or
// into `arena` when unquoting changed them). Once `stop` says stop, the scan
// ends as Unsure. With a `filter`, only the records it keeps are appended;
// once it gives up, the scan ends as Unsure.
struct BodyScan {
  ScanStatus status = ScanStatus::Ok;
  InputFault fault;      // the first mistake, for Fault
  std::size_t next = 0;  // where the record after the last one read starts
};

// The mistake a reader of lines meets first in a text whose bytes from `bad`
// on are no UTF-8, when the records before the line that holds them
// (starting at `bad_line`), read as far as they go, ended as `scanned`: Ok,
// or Fault with `fault`. That mistake, unless it is a quoted field still
// open, which runs on into the bad line; else the bad bytes, in the record
// their line belongs to.
InputFault fault_before_bad_bytes(std::size_t bad, std::size_t bad_line, ScanStatus scanned,
                                  const InputFault& fault);

BodyScan scan_body(std::string_view input, std::size_t from, std::size_t to,
                   const CsvDialect& dialect,
                   std::span<const int> wanted, std::size_t columns,
                   std::vector<RecordSpan>& records, std::vector<SortValue>& cells,
                   TextArena& arena, WorkStop* stop = nullptr, RecordFilter* filter = nullptr);

}  // namespace vesk::records
