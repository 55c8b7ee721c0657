// A mistake in the input that ends the command: what it is and where. Places
// are offsets into the text after its byte order mark; the caller words the
// message, with the line numbers that line_of gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::records {

enum class FaultKind {
  NotUtf8,              // `at`: the first byte that is no UTF-8
  QuoteExpected,        // text after a closing quote, at `at`
  UnclosedQuote,        // a quoted field that the input ends inside
  CarriageReturnAlone,  // a "\r" at `at` that no "\n" follows, outside quotes
  FieldCount,           // a record of `fields` fields where the first has `width`
  AmbiguousDate,        // `text`, in sort column `column`: day and month could be swapped
  // JSON Lines, found by the reference reader in a part of the input that
  // the fault names: [record, at).
  UnreadLine,    // a line not read natively, which may hold a mistake
  AbsentColumn,  // sort column `column` is in no record; [record, at): up to the first one's end
};

struct InputFault {
  FaultKind kind = FaultKind::NotUtf8;
  std::size_t record = 0;  // where the record with the fault starts
  std::size_t at = 0;      // where the fault was seen
  std::size_t fields = 0;
  std::size_t width = 0;
  std::size_t column = 0;
  std::string text;
};

// The line (from 1) that the byte at `offset` is on: lines end with "\n".
std::size_t line_of(std::string_view text, std::size_t offset) noexcept;

// Where the line that holds `offset` starts.
std::size_t line_start(std::string_view text, std::size_t offset) noexcept;

// Whether the lines that a reader of lines had taken when it met `fault` (from
// the record's first line to the one the fault is on) hold a backslash
// before a quote: a hint that quotes are escaped that way.
bool backslash_quote_before(std::string_view text, const InputFault& fault) noexcept;

}  // namespace vesk::records
