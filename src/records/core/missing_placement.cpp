/*
 * Builds, for each row, a flag cell before every placed column, and the direction list that
 * matches the widened rows.
 */
#include "records/core/missing_placement.hpp"

namespace vesk::records {

std::vector<char> placed_directions(const std::vector<std::optional<bool>>& placements,
                                    const std::vector<bool>& descending) {
  std::vector<char> directions;
  for (std::size_t k = 0; k < placements.size(); ++k) {
    // A flag column is ascending; for example, placements {default, last} with descending {true,
    // false} give {1, 0, 0}.
    if (placements[k]) directions.push_back(0);
    directions.push_back(descending[k] ? 1 : 0);
  }
  return directions;
}

PlacedCells place_missing(std::vector<SortValue>&& cells,
                          const std::vector<std::optional<bool>>& placements,
                          const std::vector<bool>& descending, WorkStop* stop) {
  const std::size_t columns = placements.size();
  std::size_t placed_columns = columns;
  for (const std::optional<bool>& placement : placements) placed_columns += placement ? 1 : 0;
  PlacedCells placed;
  placed.descending = placed_directions(placements, descending);
  // With no placed column, the cells are handed back unchanged.
  if (placed_columns == columns) {
    placed.cells = std::move(cells);
    return placed;
  }
  const std::size_t rows = columns == 0 ? 0 : cells.size() / columns;
  placed.cells.reserve(rows * placed_columns);
  for (std::size_t row = 0; row < rows; ++row) {
    if (row % WorkStop::check_rows == 0 && should_stop(stop)) break;
    for (std::size_t k = 0; k < columns; ++k) {
      const SortValue& cell = cells[row * columns + k];
      if (placements[k]) {
        const bool missing = cell.kind() == SortValue::Kind::None;
        // The flag is 1 when missingness matches the placement, so with "last" a missing cell gets
        // 1 and sorts after the 0s of present cells, whatever the column's direction.
        placed.cells.push_back(SortValue::from_int(missing == *placements[k] ? 1 : 0));
      }
      placed.cells.push_back(cell);
    }
  }
  // Releases the caller's input cells once they have been copied.
  cells = {};
  return placed;
}

}  // namespace vesk::records
