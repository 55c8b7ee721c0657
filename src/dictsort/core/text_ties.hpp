// Rows that the inline key leaves tied on a text column: ordered by the bytes
// after the prefix the tied texts share, seven at a time, instead of by
// whole-text comparisons.
//
// The key of a text column holds at most eight bytes after the prefix the
// whole column shares. Texts as people write them share longer prefixes
// within groups (a first name, the user part of an e-mail address, a
// directory), so a tie on the key is common, and a comparison sort of the
// tied run compares whole texts, each a cache miss. Here a tied run gets new
// keys from the bytes after the prefix its texts share and is sorted by them
// with the stable radix pass; each run still tied goes one level deeper.
//
// A level key is the next seven bytes, zero-padded, then one byte saying how
// many bytes of the text are left, up to eight. Two texts whose seven bytes
// agree (padding included) are then ordered by the key alone: when one ends
// within the seven bytes it is a prefix of the other, and the shorter comes
// first. Equal keys mean either identical texts (fewer than eight bytes
// left), which the later columns order, or texts that go on, which the next
// level orders. The order is that of a stable sort by the texts (bytes as
// unsigned values, a prefix first: code-point order of the UTF-8 form), then
// by the later columns.
//
// The cost is in memory, not in instructions: each pass over a run reads a
// cell and a text per row, both anywhere in memory. So a level takes one
// pass where it can: the prefix a few sampled texts share is checked and
// the keys after it are set in the same pass (a second pass only when some
// text leaves the prefix earlier), and the rows of a pass, and of the runs
// walked after the sort, are fetched ahead.
//
// When most rows of a sort are tied, the first two levels cost two cache
// misses per row each. sort_tied_runs_by_next_keys takes instead two words
// per row of the bytes that follow those the inline key holds, read in row
// order (where the cells and texts lie in about that order) into one array:
// the runs are sorted by these words, and only rows they leave tied reach
// their texts again.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/sliced_sort.hpp"
#include "dictsort/core/sort_value.hpp"

namespace vesk {

namespace text_ties_detail {

// Below this many rows a comparison sort of the run costs less than a level.
inline constexpr std::size_t min_text_group = 32;
// Texts still tied after this many levels are compared whole: a run of
// texts that differ only far apart is not worth a pass per seven bytes.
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

// Bytes of text in a level key; the key's low byte holds the length left.
inline constexpr std::size_t level_bytes = 7;
inline constexpr std::uint64_t goes_on = level_bytes + 1;

// The level key of `text` at byte `at` (past its end: none left). Built in
// a register: bytes stored one by one and read back as a word stall the load.
inline std::uint64_t level_key(std::string_view text, std::size_t at) {
  const std::size_t left = at < text.size() ? text.size() - at : 0;
  std::uint64_t bytes = 0;
  if (left >= sizeof bytes) {
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
    bytes &= ~std::uint64_t{0xff};
  } else {
    for (std::size_t k = 0; k < left; ++k) {
      bytes |= std::uint64_t{static_cast<unsigned char>(text[at + k])} << (56 - 8 * k);
    }
  }
  return bytes | std::min<std::uint64_t>(left, goes_on);
}

// A pass over a run reads, for each row, its cell and then its text, both
// far apart in memory: the cell of a row this many places ahead is fetched
// early, and the text of one half as far ahead, whose cell has arrived.
inline constexpr std::size_t prefetch_distance = 64;

// Handles a pass over a run goes through between two calls of between_passes.
inline constexpr std::size_t pass_stretch = key_radix_detail::pass_stretch;

// Calls `sort_run(run)` for each run of equal keys in `handles`, in order,
// and between_passes() after each stretch of about pass_stretch handles.
// Runs are often short and their rows lie anywhere in memory: the cells and
// texts of the rows in the runs a little ahead are fetched meanwhile.
template <class CellOf, class SortRun, class BetweenPasses>
void for_each_tied_run(std::span<KeyedHandle> handles, const CellOf& cell_of,
                       const SortRun& sort_run, BetweenPasses& between_passes) {
  const std::size_t n = handles.size();
  const auto tied = [&](std::size_t i) {
    return (i > 0 && handles[i - 1].key == handles[i].key) ||
           (i + 1 < n && handles[i + 1].key == handles[i].key);
  };
  std::size_t cells_fetched = 0;
  std::size_t texts_fetched = 0;
  std::size_t walked = 0;
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first + 1;
    while (last < n && handles[last].key == handles[first].key) ++last;
    if (last - first > 1) {
      for (cells_fetched = std::max(cells_fetched, last);
           cells_fetched < std::min(n, last + prefetch_distance); ++cells_fetched) {
        if (tied(cells_fetched)) __builtin_prefetch(&cell_of(handles[cells_fetched]));
      }
      for (texts_fetched = std::max(texts_fetched, last);
           texts_fetched < std::min(n, last + prefetch_distance / 2); ++texts_fetched) {
        if (!tied(texts_fetched)) continue;
        const SortValue& ahead = cell_of(handles[texts_fetched]);
        if (ahead.kind() == SortValue::Kind::Str) __builtin_prefetch(ahead.as_str().data());
      }
      sort_run(handles.subspan(first, last - first));
    }
    walked += last - first;
    if (walked >= pass_stretch && last < n) {
      walked = 0;
      between_passes();
    }
    first = last;
  }
}

// A comparison sort of a run: whole when `slice` is 0, else in slices of
// that many handles with between_passes() between them (sliced_sort.hpp).
template <class Less, class BetweenPasses>
void sort_by_comparison(std::span<KeyedHandle> run, Less& less, BetweenPasses& between_passes,
                        std::size_t slice) {
  if (slice == 0) {
    sort_handles(run, less);
  } else {
    sort_handles_in_slices(run, less, between_passes, slice);
  }
}

// Texts sampled from a run (one in eight of a short run) to guess the bytes
// the whole run shares.
inline constexpr std::size_t prefix_samples = 16;

// Sorts `group` by its texts from byte `shared` on (every text is at least
// that long, and they agree before it), then by the later columns.
template <class CellOf, class RestIsLess, class LaterIsLess, class BetweenPasses>
void sort_level(std::span<KeyedHandle> group, const CellOf& cell_of, bool descending,
                RestIsLess& rest_is_less, LaterIsLess& later_is_less,
                BetweenPasses& between_passes, std::size_t slice, std::size_t shared,
                std::size_t level) {
  using Kind = SortValue::Kind;
  const auto text_of = [&](const KeyedHandle& handle) { return cell_of(handle).as_str(); };
  const auto left_of = [&](const KeyedHandle& handle) {
    return (descending ? ~handle.key : handle.key) & 0xff;
  };
  // Gives every handle its level key at byte `at`; returns the bits in which
  // the keys differ and the fewest bytes any text has left (up to eight).
  const auto set_keys = [&](std::size_t at) {
    std::uint64_t varying = 0;
    std::uint64_t least_left = goes_on;
    const std::uint64_t first = level_key(text_of(group[0]), at);
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i % pass_stretch == 0 && i != 0) between_passes();
      // Written in the loop: GCC 12 drops a prefetch from a helper it
      // finds free of side effects.
      if (i + prefetch_distance < group.size()) {
        __builtin_prefetch(&cell_of(group[i + prefetch_distance]));
      }
      if (i + prefetch_distance / 2 < group.size()) {
        __builtin_prefetch(text_of(group[i + prefetch_distance / 2]).data());
      }
      KeyedHandle& handle = group[i];
      const std::uint64_t key = level_key(text_of(handle), at);
      varying |= key ^ first;
      least_left = std::min(least_left, key & 0xff);
      handle.key = descending ? ~key : key;
    }
    return std::pair{varying, least_left};
  };
  for (;; ++level) {
    if (group.size() < min_text_group || level >= max_text_levels) {
      sort_by_comparison(group, rest_is_less, between_passes, slice);
      return;
    }
    between_passes();
    // The bytes a few texts share are a guess at those all of them share:
    // one pass checks the guess while it sets the keys after it, and a
    // second pass sets them again only when the guess was too long.
    const SortValue& first_cell = cell_of(group[0]);
    if (first_cell.kind() != Kind::Str) {
      sort_by_comparison(group, rest_is_less, between_passes, slice);
      return;
    }
    const std::string_view first = first_cell.as_str();
    std::size_t guess = first.size();
    const std::size_t samples = std::min(prefix_samples, group.size() / 8);
    for (std::size_t k = 1; k < samples; ++k) {
      const SortValue& sample = cell_of(group[k * group.size() / samples]);
      if (sample.kind() != Kind::Str) {
        sort_by_comparison(group, rest_is_less, between_passes, slice);
        return;
      }
      guess = shared_from(first, sample.as_str(), shared, guess);
    }
    std::size_t common = guess;
    std::uint64_t varying = 0;
    std::uint64_t least_left = goes_on;
    const std::uint64_t first_key = level_key(first, guess);
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i % pass_stretch == 0 && i != 0) between_passes();
      if (i + prefetch_distance < group.size()) {
        __builtin_prefetch(&cell_of(group[i + prefetch_distance]));
      }
      if (i + prefetch_distance / 2 < group.size()) {
        const SortValue& ahead = cell_of(group[i + prefetch_distance / 2]);
        if (ahead.kind() == Kind::Str) __builtin_prefetch(ahead.as_str().data());
      }
      KeyedHandle& handle = group[i];
      const SortValue& cell = cell_of(handle);
      if (cell.kind() != Kind::Str) {  // only in a run the caller did not check
        sort_by_comparison(group, rest_is_less, between_passes, slice);
        return;
      }
      const std::string_view text = cell.as_str();
      common = shared_from(first, text, shared, common);
      const std::uint64_t key = level_key(text, guess);
      varying |= key ^ first_key;
      least_left = std::min(least_left, key & 0xff);
      handle.key = descending ? ~key : key;
    }
    if (common < guess) std::tie(varying, least_left) = set_keys(common);
    shared = common;
    if (varying == 0) {
      if (least_left != goes_on) {  // the same text in every row
        sort_by_comparison(group, later_is_less, between_passes, slice);
        return;
      }
      shared += level_bytes;  // every text goes on past these bytes
      continue;
    }
    if (!radix_sort_by_key(group, between_passes)) {
      sort_handles(group, [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; });
    }
    for_each_tied_run(group, cell_of, [&](std::span<KeyedHandle> run) {
      if (left_of(run[0]) == goes_on) {
        sort_level(run, cell_of, descending, rest_is_less, later_is_less, between_passes, slice,
                   shared + level_bytes, level + 1);
      } else {
        sort_by_comparison(run, later_is_less, between_passes, slice);
      }
    }, between_passes);
    return;
  }
}

}  // namespace text_ties_detail

// Sorts `group`, handles of equal inline key, stably: by the text in
// `cell_of(handle)`, the first column the key does not decide, then by
// `later_is_less`, which compares the columns after it. `rest_is_less`
// compares that column and every later one whole: it decides the run when
// the column holds anything but texts, runs of fewer than 32 rows, and texts
// still tied after 64 levels. `between_passes()` is called before each pass
// over a run and after every pass_stretch handles of one (it may throw to
// abandon the sort; the span then still holds every handle once). With a
// `slice`, those comparison sorts of runs longer than `slice` are done in
// slices of that many handles, with between_passes() between them
// (sliced_sort.hpp); without one (0), each is one sort_handles. On return
// the handles have their key back.
template <class CellOf, class RestIsLess, class LaterIsLess, class BetweenPasses>
void sort_text_ties(std::span<KeyedHandle> group, const CellOf& cell_of, bool descending,
                    RestIsLess&& rest_is_less, LaterIsLess&& later_is_less,
                    BetweenPasses&& between_passes, std::size_t slice = 0) {
  using namespace text_ties_detail;
  if (group.size() < min_text_group) {
    sort_by_comparison(group, rest_is_less, between_passes, slice);
    return;
  }
  const std::uint64_t tied_key = group[0].key;
  sort_level(group, cell_of, descending, rest_is_less, later_is_less, between_passes, slice, 0, 0);
  for (KeyedHandle& handle : group) handle.key = tied_key;
}

// Sorts each run of equal keys in `handles`, which are in key order, as
// sort_text_ties does.
template <class CellOf, class RestIsLess, class LaterIsLess, class BetweenPasses>
void sort_tied_runs(std::span<KeyedHandle> handles, const CellOf& cell_of, bool descending,
                    RestIsLess&& rest_is_less, LaterIsLess&& later_is_less,
                    BetweenPasses&& between_passes, std::size_t slice = 0) {
  text_ties_detail::for_each_tied_run(
      handles, cell_of,
      [&](std::span<KeyedHandle> run) {
        sort_text_ties(run, cell_of, descending, rest_is_less, later_is_less, between_passes,
                       slice);
      },
      between_passes);
}

namespace text_ties_detail {

// Runs up to this long are sorted by their words with an insertion sort.
inline constexpr std::size_t max_insertion_run = 48;

// Sorts `run` by word `word` of `next_keys(row)` and, where those are equal,
// by the words after it; then sets each handle's key to the position (from
// `base` on) of the first handle of its run of equal words. `scratch` is
// room for max_few_radix handles, taken when first needed.
template <class NextKeys, class BetweenPasses>
void sort_by_next_keys(std::span<KeyedHandle> run, std::uint64_t base, const NextKeys& next_keys,
                       std::size_t word, BetweenPasses& between_passes,
                       std::unique_ptr<KeyedHandle[]>& scratch) {
  const auto key_is_less = [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; };
  for (KeyedHandle& handle : run) handle.key = next_keys(handle.row)[word];
  if (run.size() <= max_insertion_run) {
    // Keys are plain integers: a stable insertion sort needs no guard.
    for (std::size_t i = 1; i < run.size(); ++i) {
      const KeyedHandle moving = run[i];
      std::size_t hole = i;
      for (; hole > 0 && moving.key < run[hole - 1].key; --hole) run[hole] = run[hole - 1];
      run[hole] = moving;
    }
  } else if (run.size() <= max_few_radix) {
    if (!scratch) scratch = std::make_unique_for_overwrite<KeyedHandle[]>(max_few_radix);
    radix_sort_few_by_key(run, scratch.get());
  } else if (!radix_sort_by_key(run, between_passes)) {
    sort_handles(run, key_is_less);
  }
  for (std::size_t at = 0; at < run.size();) {
    std::size_t end = at + 1;
    while (end < run.size() && run[end].key == run[at].key) ++end;
    if (end - at > 1 && word + 1 < next_key_words) {
      sort_by_next_keys(run.subspan(at, end - at), base + at, next_keys, word + 1, between_passes,
                        scratch);
    } else {
      for (std::size_t i = at; i < end; ++i) run[i].key = base + at;
    }
    at = end;
  }
}

}  // namespace text_ties_detail

// Sorts each run of equal keys in `handles`, which are in key order, as
// sort_text_ties does, but first by the words `next_keys(row)` of each row
// (next_bytes_keys of its text, from an array filled in row order). The runs
// lie anywhere in memory, the words in one array: most rows are placed by
// them without reaching their cell or text. Only rows whose words are equal
// too are then sorted as sort_text_ties does, in a walk that fetches their
// cells and texts ahead. On return the keys of the handles are no longer
// their inline keys.
template <class NextKeys, class CellOf, class RestIsLess, class LaterIsLess, class BetweenPasses>
void sort_tied_runs_by_next_keys(std::span<KeyedHandle> handles, const NextKeys& next_keys,
                                 const CellOf& cell_of, bool descending,
                                 RestIsLess&& rest_is_less, LaterIsLess&& later_is_less,
                                 BetweenPasses&& between_passes) {
  using namespace text_ties_detail;
  const std::size_t n = handles.size();
  std::size_t fetched = 0;
  std::size_t walked = 0;
  std::unique_ptr<KeyedHandle[]> scratch;
  // Each handle's key becomes the position of the first handle of its run
  // of equal inline key and words, so that the runs left to sort are runs
  // of equal keys.
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first + 1;
    while (last < n && handles[last].key == handles[first].key) ++last;
    if (last - first > 1) {
      for (fetched = std::max(fetched, last); fetched < std::min(n, last + prefetch_distance);
           ++fetched) {
        __builtin_prefetch(next_keys(handles[fetched].row));
      }
      sort_by_next_keys(handles.subspan(first, last - first), first, next_keys, 0,
                        between_passes, scratch);
    } else {
      handles[first].key = first;
    }
    // Long stretches of short runs ask between_passes now and then too.
    walked += last - first;
    if (walked >= prefetch_distance * 1024) {
      walked = 0;
      between_passes();
    }
    first = last;
  }
  for_each_tied_run(
      handles, cell_of,
      [&](std::span<KeyedHandle> run) {
        sort_text_ties(run, cell_of, descending, rest_is_less, later_is_less, between_passes);
      },
      between_passes);
}

}  // namespace vesk
