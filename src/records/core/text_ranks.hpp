// A text column with few distinct values sorts as the values' ranks: a
// small integer per cell, which the inline keys encode in a few bits and
// exactly, leaving room for the next columns.
#pragma once

#include <cstddef>
#include <span>

#include "dictsort/core/sort_value.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

// Replaces the texts of column `column` by their rank among its distinct
// texts (code-point order) when it has at most `max_distinct` of them;
// returns whether it did. None cells stay None. Once `stop` says stop, it
// gives up (the cells untouched).
bool rank_texts(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                std::size_t max_distinct = 4096, WorkStop* stop = nullptr);

}  // namespace vesk::records
