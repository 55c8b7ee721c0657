// Where missing values sort when the user places them: first or last in a
// column whatever its direction. The sort cores put a missing value first
// in an ascending column and last in a descending one; a column placed
// otherwise is preceded by a column of flags (0 or 1, ascending) that puts
// the missing values where they were asked to go.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "dictsort/core/sort_value.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

// `cells` holds `placements.size()` cells per row; a placement is empty for
// the default, else whether missing values go last. Returns the cells with
// a flag column before each placed column, and the directions of the
// columns that result (the flags ascending, the others as `descending`).
struct PlacedCells {
  std::vector<SortValue> cells;
  std::vector<char> descending;  // not vector<bool>: a span of bools views it
};

// The directions of the placed columns alone, as place_missing gives them.
std::vector<char> placed_directions(const std::vector<std::optional<bool>>& placements,
                                    const std::vector<bool>& descending);

// Once `stop` (when given) says stop, the cells given back mean nothing.
PlacedCells place_missing(std::vector<SortValue>&& cells,
                          const std::vector<std::optional<bool>>& placements,
                          const std::vector<bool>& descending, WorkStop* stop = nullptr);

}  // namespace vesk::records
