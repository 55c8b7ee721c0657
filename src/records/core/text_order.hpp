// The orders a text column may sort in besides code-point order: without
// case (the texts' case folding compared), natural (runs of ASCII digits
// compared as the whole numbers they write, "file2" before "file10",
// "07" equal to "7"), or both (natural order of the case folding).
//
// Each order is given by a key per text whose byte order (memcmp, shorter
// first) is the order of the texts: the sort, the ranks of a column's
// texts, unique records and the runs on disk then compare keys as they
// compare any text.
#pragma once

#include <string>
#include <string_view>

namespace vesk::records {

struct TextOrder {
  bool ignore_case = false;
  bool natural = false;

  bool plain() const { return !ignore_case && !natural; }
};

// Appends the key of `text` (UTF-8) in `order` to `out`.
//
// The natural key splits the text into pieces of text and runs of digits,
// always starting and ending with a piece of text (perhaps empty); pieces
// compare in turn, texts by code point with a shorter text first, numbers
// by value. A text piece is written with bytes 0 and 1 escaped (as 1 1 and
// 1 2) and ended by a 0, below any byte that goes on; a number as the count
// of its digits without leading zeros (a 255 for every 255 of it, then the
// rest) and those digits.
void append_order_key(std::string_view text, TextOrder order, std::string& out);

}  // namespace vesk::records
