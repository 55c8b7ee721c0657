/*
 * Replaces one column's text cells with integer ranks of their texts in text order, so that later
 * comparisons compare integers. Cells of other kinds are left unchanged. One pass gives each
 * distinct text an id by its first appearance. The distinct texts are then sorted, and each id is
 * mapped to its rank. A second pass rewrites the text cells.
 */
#include "records/core/text_ranks.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dictsort/core/row_sort.hpp"

namespace vesk::records {

bool rank_texts(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                std::size_t max_distinct, WorkStop* stop) {
  // Short texts live inside their cells, so every view is taken before any
  // cell is rewritten.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> id_of_row;
  // One id per row: the column holds cells.size() / columns cells.
  id_of_row.reserve(cells.size() / columns);
  std::string_view last;
  std::uint32_t last_id = 0;
  bool have_last = false;
  std::size_t until_check = WorkStop::check_rows;
  for (std::size_t at = column; at < cells.size(); at += columns) {
    if (--until_check == 0) {
      until_check = WorkStop::check_rows;
      // The stop is polled every check_rows rows. Returning false here leaves every cell
      // unchanged.
      if (should_stop(stop)) return false;
    }
    if (cells[at].kind() != SortValue::Kind::Str) {
      // A placeholder 0 keeps id_of_row aligned by row. The second pass skips these cells.
      id_of_row.push_back(0);
      continue;
    }
    const std::string_view text = cells[at].as_str();
    // While a text repeats the previous one, the hash lookup is skipped.
    if (!have_last || text != last) {  // runs of one value are common
      const auto [slot, added] = ids.try_emplace(text, static_cast<std::uint32_t>(distinct.size()));
      if (added) {
        // When a text would be one more than max_distinct distinct texts, the function gives up
        // before any cell is rewritten. For example, with max_distinct 2, a third new text returns
        // false.
        if (distinct.size() == max_distinct) return false;
        distinct.push_back(text);
      }
      last = text;
      last_id = slot->second;
      have_last = true;
    }
    id_of_row.push_back(last_id);
  }
  std::vector<std::uint32_t> order(distinct.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  sort_handles(std::span<std::uint32_t>(order), [&](std::uint32_t a, std::uint32_t b) {
    return compare_strs(distinct[a], distinct[b]) == CompareResult::Less;
  });
  std::vector<std::uint32_t> rank_of(distinct.size());
  // Inverts the sorted order: order [2,0,1] gives rank_of[2]=0, rank_of[0]=1, rank_of[1]=2. Equal
  // texts share an id, so they share a rank.
  for (std::uint32_t rank = 0; rank < order.size(); ++rank) rank_of[order[rank]] = rank;
  std::size_t row = 0;
  for (std::size_t at = column; at < cells.size(); at += columns, ++row) {
    if (cells[at].kind() != SortValue::Kind::Str) continue;
    cells[at] = SortValue::from_int(rank_of[id_of_row[row]]);
  }
  return true;
}

}  // namespace vesk::records
