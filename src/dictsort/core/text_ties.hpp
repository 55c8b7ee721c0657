// Rows that the inline key leaves tied on a text column: ordered by the bytes
// after the prefix the tied texts share, eight at a time, instead of by
// whole-text comparisons.
//
// The key of a text column holds at most eight bytes after the prefix the
// whole column shares. Texts as people write them share longer prefixes
// within groups (a first name, the user part of an e-mail address, a
// directory), so a tie on the key is common, and a comparison sort of the
// tied run compares whole texts, each a cache miss. Here a tied run is given
// new keys, the eight bytes that follow the bytes all its texts share, and
// sorted by them with the stable radix pass; each run still tied goes one
// level deeper. The order is that of a stable sort by the texts (bytes as
// unsigned values, a prefix first: code-point order of the UTF-8 form) and
// then by the remaining columns.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/sort_value.hpp"

namespace vesk {

namespace text_ties_detail {

// Below this many rows a comparison sort of the run costs less than a level.
inline constexpr std::size_t min_text_group = 32;
// Texts still tied after this many levels (eight bytes each) are compared
// whole: a run of long equal texts is not worth a pass per eight bytes.
inline constexpr std::size_t max_text_levels = 64;

// How many bytes from `from` on `text` shares with `first`, up to `limit`.
inline std::size_t shared_from(std::string_view first, std::string_view text, std::size_t from,
                               std::size_t limit) {
  limit = std::min(limit, text.size());
  std::size_t at = from;
  for (; at + sizeof(std::uint64_t) <= limit; at += sizeof(std::uint64_t)) {
    std::uint64_t x, y;
    std::memcpy(&x, first.data() + at, sizeof x);
    std::memcpy(&y, text.data() + at, sizeof y);
    if (x != y) {
      // The first differing byte is the lowest-addressed one.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                                 : std::countl_zero(x ^ y);
      return at + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (at < limit && first[at] == text[at]) ++at;
  return at;
}

template <class CellOf, class RestIsLess, class BetweenPasses>
void sort_level(std::span<KeyedHandle> group, const CellOf& cell_of, bool descending,
                RestIsLess& rest_is_less, BetweenPasses& between_passes, std::size_t shared,
                std::size_t level) {
  if (group.size() < min_text_group || level == max_text_levels) {
    sort_handles(group, rest_is_less);
    return;
  }
  between_passes();
  // The bytes every text shares, past the `shared` already known; a cell
  // that holds no text leaves the run to the comparisons.
  const SortValue& first_cell = cell_of(group[0]);
  if (first_cell.kind() != SortValue::Kind::Str) {
    sort_handles(group, rest_is_less);
    return;
  }
  const std::string_view first = first_cell.as_str();
  std::size_t common = first.size();
  std::size_t longest = first.size();
  for (const KeyedHandle& handle : group) {
    const SortValue& cell = cell_of(handle);
    if (cell.kind() != SortValue::Kind::Str) {
      sort_handles(group, rest_is_less);
      return;
    }
    const std::string_view text = cell.as_str();
    common = shared_from(first, text, shared, common);
    longest = std::max(longest, text.size());
  }
  if (longest == common) {  // every text is the same: the later columns decide
    sort_handles(group, rest_is_less);
    return;
  }
  const std::uint64_t tied_key = group[0].key;
  for (KeyedHandle& handle : group) {
    const std::string_view text = cell_of(handle).as_str();
    const std::uint64_t next = inline_key_detail::text_prefix_bits(text.substr(common));
    handle.key = descending ? ~next : next;
  }
  if (!radix_sort_by_key(group, between_passes)) {
    sort_handles(group, [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; });
  }
  const std::size_t next_shared = common + sizeof(std::uint64_t);
  for (std::size_t begin = 0; begin < group.size();) {
    std::size_t end = begin + 1;
    while (end < group.size() && group[end].key == group[begin].key) ++end;
    if (end - begin > 1) {
      // Texts that end within the eight bytes are padded with zeros, which a
      // NUL byte could match: their run is compared whole.
      bool all_longer = true;
      for (std::size_t i = begin; i < end && all_longer; ++i) {
        all_longer = cell_of(group[i]).as_str().size() > next_shared;
      }
      const std::span<KeyedHandle> run = group.subspan(begin, end - begin);
      if (all_longer) {
        sort_level(run, cell_of, descending, rest_is_less, between_passes, next_shared, level + 1);
      } else {
        sort_handles(run, rest_is_less);
      }
    }
    begin = end;
  }
  for (KeyedHandle& handle : group) handle.key = tied_key;
}

}  // namespace text_ties_detail

// Sorts `group`, handles of equal inline key, stably: by the cell
// `cell_of(handle)` of the first column the key does not decide, then by
// `rest_is_less`, which compares that column and every later one whole (and
// decides the whole run when the column holds anything but texts, and runs
// of fewer than 32 rows). Texts are ordered by their bytes after the prefix
// the run shares, eight at a time. `between_passes()` is called before each
// pass over a run (it may throw to abandon the sort; the span then still
// holds every handle once). On return the handles have their key back.
template <class CellOf, class RestIsLess, class BetweenPasses>
void sort_text_ties(std::span<KeyedHandle> group, const CellOf& cell_of, bool descending,
                    RestIsLess&& rest_is_less, BetweenPasses&& between_passes) {
  text_ties_detail::sort_level(group, cell_of, descending, rest_is_less, between_passes, 0, 0);
}

}  // namespace vesk
