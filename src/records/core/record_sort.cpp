#include "records/core/record_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/text_ties.hpp"
#include "records/core/number_cells.hpp"
#include "records/core/page_giving.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Fewer rows than this per thread are sorted on one thread.
constexpr std::size_t min_rows_per_block = 1 << 14;

// A run of tied rows shorter than this is never worth sorting by all the
// threads.
constexpr std::size_t min_split_run = 1 << 13;

// A comparison sort of more rows than this (a long run of rows that the key
// and the tied texts leave tied) goes in slices of this many, so that a stop
// is seen between them: about ten milliseconds of comparisons at the slowest.
constexpr std::size_t comparison_slice = 1 << 13;

}  // namespace

// The sort; `release`, when given, holds the cells and is emptied once the
// keys decide every comparison. With a `limit`, only that many first
// handles are wanted.
std::vector<KeyedHandle> sort_keyed(std::span<const SortValue> cells, std::size_t rows,
                                    std::span<const bool> descending, std::size_t threads,
                                    std::vector<SortValue>* release, WorkStop* stop,
                                    Selection selection);

std::vector<KeyedHandle> sort_records(std::span<const SortValue> cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads,
                                      WorkStop* stop, Selection selection) {
  return sort_keyed(cells, rows, descending, threads, nullptr, stop, selection);
}

std::vector<KeyedHandle> sort_records(std::vector<SortValue>&& cells, std::size_t rows,
                                      std::span<const bool> descending, std::size_t threads,
                                      WorkStop* stop, Selection selection) {
  std::vector<SortValue> owned = std::move(cells);
  return sort_keyed(owned, rows, descending, threads, &owned, stop, selection);
}

namespace {

// Keeps, in their order, the handles that can be among the first `limit` of
// the sort: those whose key is at most the limit-th smallest key. Rows tied
// with that key stay, since the rest of the row decides among them.
void keep_first_keys(std::vector<KeyedHandle>& handles, std::size_t limit) {
  if (limit >= handles.size()) return;
  if (limit == 0) {
    handles.clear();
    return;
  }
  std::uint64_t bound = 0;
  if (limit <= handles.size() / 16) {
    // A few first keys: the `limit` least seen so far, greatest at the top
    // of a heap, which most keys of a large input need one comparison with.
    std::vector<std::uint64_t> least;
    least.reserve(limit);
    for (const KeyedHandle& handle : handles) {
      if (least.size() < limit) {
        least.push_back(handle.key);
        std::push_heap(least.begin(), least.end());
      } else if (handle.key < least.front()) {
        std::pop_heap(least.begin(), least.end());
        least.back() = handle.key;
        std::push_heap(least.begin(), least.end());
      }
    }
    bound = least.front();
  } else {
    std::vector<std::uint64_t> keys(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) keys[i] = handles[i].key;
    const auto bound_at = keys.begin() + static_cast<std::ptrdiff_t>(limit - 1);
    std::nth_element(keys.begin(), bound_at, keys.end());
    bound = *bound_at;
  }
  std::erase_if(handles, [bound](const KeyedHandle& handle) { return handle.key > bound; });
}

// Merges the sorted handles[lo, mid) and handles[mid, hi) by key, stably,
// with the smaller of the two copied to `aside` first; `stop` is asked every
// check_rows handles (once it says stop, the handles mean nothing).
void merge_blocks(KeyedHandle* handles, std::size_t lo, std::size_t mid, std::size_t hi,
                  KeyedHandle* aside, WorkStop* stop) {
  std::size_t next_check = WorkStop::check_rows;
  const auto stopped = [&](std::size_t done) {
    if (done < next_check) return false;
    next_check += WorkStop::check_rows;
    return should_stop(stop);
  };
  // Copied a stretch at a time: at millions of handles a copy alone takes
  // a while (the pages set aside are given as it goes).
  const auto copy = [&](const KeyedHandle* from, std::size_t count, KeyedHandle* to) {
    for (std::size_t at = 0; at < count; at += WorkStop::check_rows) {
      if (at != 0 && should_stop(stop)) return false;
      std::copy_n(from + at, std::min(WorkStop::check_rows, count - at), to + at);
    }
    return true;
  };
  if (mid - lo <= hi - mid) {
    // From the front: the left block aside, the right one read ahead of the writes.
    const std::size_t left = mid - lo;
    if (!copy(handles + lo, left, aside)) return;
    std::size_t i = 0, j = mid, out = lo;
    while (i < left && j < hi) {
      handles[out++] = handles[j].key < aside[i].key ? handles[j++] : aside[i++];
      if (stopped(out - lo)) return;
    }
    copy(aside + i, left - i, handles + out);  // the rest of the right block is in place
    return;
  }
  // From the back: the right block aside.
  if (!copy(handles + mid, hi - mid, aside)) return;
  std::size_t i = mid, j = hi - mid, out = hi;
  while (i > lo && j > 0) {
    handles[--out] = aside[j - 1].key < handles[i - 1].key ? handles[--i] : aside[--j];
    if (stopped(hi - out)) return;
  }
  copy(aside, j, handles + lo);  // the rest of the left block is in place
}

// How many of the first `k` handles of the stable merge of left[0, nl) and
// right[0, nr) come from the left: a handle of the right goes first only
// when its key is less.
std::size_t co_rank(const KeyedHandle* left, std::size_t nl, const KeyedHandle* right,
                    std::size_t nr, std::size_t k) {
  std::size_t lo = k > nr ? k - nr : 0;
  std::size_t hi = std::min(k, nl);
  while (true) {
    const std::size_t i = lo + (hi - lo) / 2;
    const std::size_t j = k - i;
    if (i > 0 && j < nr && right[j].key < left[i - 1].key) {
      hi = i - 1;  // left[i - 1] comes after right[j]: fewer from the left
    } else if (j > 0 && i < nl && !(right[j - 1].key < left[i].key)) {
      lo = i + 1;  // right[j - 1] comes after left[i]: more from the left
    } else {
      return i;
    }
  }
}

// Merges the sorted handles[lo, mid) and handles[mid, hi) by key, stably,
// into out[lo, hi), in `parts` stretches of the output cut at their co-ranks,
// on the threads; `stop` is asked every check_rows handles.
void merge_in_parts(const KeyedHandle* handles, std::size_t lo, std::size_t mid, std::size_t hi,
                    KeyedHandle* out, std::size_t parts, std::size_t threads, WorkStop* stop) {
  const KeyedHandle* const left = handles + lo;
  const KeyedHandle* const right = handles + mid;
  const std::size_t nl = mid - lo;
  const std::size_t nr = hi - mid;
  parallel_for(
      parts, threads,
      [&](std::size_t part) {
        const std::size_t from = (nl + nr) * part / parts;
        const std::size_t to = (nl + nr) * (part + 1) / parts;
        std::size_t i = co_rank(left, nl, right, nr, from);
        std::size_t j = from - i;
        const std::size_t i_end = co_rank(left, nl, right, nr, to);
        const std::size_t j_end = to - i_end;
        KeyedHandle* into = out + lo + from;
        std::size_t until_check = WorkStop::check_rows;
        while (i < i_end && j < j_end) {
          *into++ = right[j].key < left[i].key ? right[j++] : left[i++];
          if (--until_check == 0) {
            until_check = WorkStop::check_rows;
            if (should_stop(stop)) return;
          }
        }
        into = std::copy(left + i, left + i_end, into);
        std::copy(right + j, right + j_end, into);
      },
      stop);
}

}  // namespace

std::vector<KeyedHandle> sort_keyed(std::span<const SortValue> cells, std::size_t rows,
                                    std::span<const bool> descending, std::size_t threads,
                                    std::vector<SortValue>* release, WorkStop* stop,
                                    Selection selection) {
  const std::optional<std::size_t> limit = selection.limit;
  const std::size_t columns = descending.size();
  // Given a stretch at a time, `stop` asked between: the pages of a large
  // array take a while to be given and cleared.
  std::vector<KeyedHandle> handles;
  handles.reserve(rows);
  give_pages(handles.data(), rows * sizeof(KeyedHandle), threads, stop);  // on the threads
  while (handles.size() < rows) {
    handles.resize(std::min(rows, handles.size() + (std::size_t{1} << 16)));
    if (should_stop(stop)) return handles;
  }
  if (columns == 0) {
    for (std::size_t row = 0; row < rows; ++row) handles[row] = {0, row};
    if (limit) handles.resize(std::min(rows, *limit));
    return handles;
  }
  // Thrown between two stretches of the keys' planning, two passes of a
  // radix sort or of the tied runs' sort, once `stop` says stop, and caught
  // right around them: a throw there abandons the sort, with the handles in
  // some order.
  struct Stopped {};
  const auto between_passes = [&] {
    if (should_stop(stop)) throw Stopped{};
  };
  // The keys, in blocks of rows on the threads, or one after the other on
  // one thread, `stop` asked between them (left unfilled once it says stop:
  // the sort is thrown away then).
  const auto in_blocks = [&](std::size_t count, const auto& fill) {
    const std::size_t blocks = count < min_rows_per_block * 2 ? 1
                               : threads <= 1 ? count / min_rows_per_block
                                              : std::min(threads * 4, count / min_rows_per_block);
    const auto bound = [&](std::size_t b) { return b == blocks ? count : count / blocks * b; };
    parallel_for(blocks, threads, [&](std::size_t b) { fill(bound(b), bound(b + 1)); }, stop);
  };
  std::size_t exact_columns = 0;
  try {
    exact_columns =
        build_inline_keys(cells, columns, descending, handles, nullptr, in_blocks, between_passes);
  } catch (const Stopped&) {
    return handles;
  }
  if (should_stop(stop)) return handles;
  if (exact_columns == columns && release != nullptr) {
    *release = {};
    cells = {};
  }
  // Which of the first records stay is known only once the equal ones are
  // left out: with `unique`, every record is sorted.
  if (limit && !selection.unique) {
    keep_first_keys(handles, *limit);
    rows = handles.size();
  }
  // The sorted handles, each equal to the one before it left out when
  // `unique`, then cut at the limit. Equal keys decide equal rows in the
  // columns they hold exactly; the cells decide the rest.
  const auto first_only = [&](std::vector<KeyedHandle>& sorted) {
    if (selection.unique) {
      const auto same_row = [&](const KeyedHandle& a, const KeyedHandle& b) {
        return a.key == b.key &&
               (exact_columns == columns ||
                compare_rows(cells.data() + a.row * columns, cells.data() + b.row * columns,
                             descending, exact_tie, exact_columns) == CompareResult::Equal);
      };
      sorted.erase(std::unique(sorted.begin(), sorted.end(), same_row), sorted.end());
    }
    if (limit && sorted.size() > *limit) sorted.resize(*limit);
    return std::move(sorted);
  };
  // First the stable order by key alone, then each run of rows that the key
  // leaves tied is sorted by what it does not decide.
  const auto key_is_less = [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; };
  const auto sort_by_key = [&](std::span<KeyedHandle> block) {
    try {
      if (!radix_sort_by_key(block, between_passes)) sort_handles(block, key_is_less);
    } catch (const Stopped&) {
    }
  };
  const auto rest_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(cells.data() + a.row * columns, cells.data() + b.row * columns, descending,
                        exact_tie, exact_columns) == CompareResult::Less;
  };
  const auto later_is_less = [&](const KeyedHandle& a, const KeyedHandle& b) {
    return compare_rows(cells.data() + a.row * columns, cells.data() + b.row * columns, descending,
                        exact_tie, exact_columns + 1) == CompareResult::Less;
  };
  const auto cell_of = [&](const KeyedHandle& handle) -> const SortValue& {
    return cells[handle.row * columns + exact_columns];
  };
  // In stretches of about check_rows rows that end between runs, asking
  // `stop` between them too: short runs are sorted with no pass to ask before.
  const auto sort_ties = [&](std::span<KeyedHandle> range) {
    try {
      for (std::size_t first = 0; first < range.size();) {
        std::size_t last = std::min(range.size(), first + WorkStop::check_rows);
        while (last < range.size() && range[last].key == range[last - 1].key) ++last;
        sort_tied_runs(range.subspan(first, last - first), cell_of, descending[exact_columns],
                       rest_is_less, later_is_less, between_passes, comparison_slice);
        first = last;
        between_passes();
      }
    } catch (const Stopped&) {
    }
  };

  // Twice as many blocks as threads: a block's radix sort takes scratch for
  // as many handles again, so that only half the handles' worth of scratch
  // is held at a time, for one more round of merging.
  const std::size_t blocks =
      rows < min_rows_per_block * 2 ? 1 : std::min(2 * threads, rows / min_rows_per_block);
  if (blocks == 1) {
    sort_by_key(handles);
    if (exact_columns < columns) sort_ties(handles);
    return first_only(handles);
  }
  std::vector<std::size_t> bounds(blocks + 1);
  for (std::size_t b = 0; b <= blocks; ++b) bounds[b] = rows / blocks * b;
  bounds[blocks] = rows;
  parallel_for(
      blocks, threads,
      [&](std::size_t b) {
        sort_by_key(std::span<KeyedHandle>(handles).subspan(bounds[b], bounds[b + 1] - bounds[b]));
      },
      stop);
  // Merge neighbouring sorted blocks until one is left, in place while there
  // are as many pairs as threads: the smaller block of each pair is set
  // aside (at most half the handles in all, taken as they are, not zeroed)
  // and merged back with the other. A handle of the right block goes first
  // only when its key is less, which keeps the order stable. Once there are
  // fewer pairs than threads, every thread merges a stretch of each pair,
  // out of place into handles for every row, which are then copied back.
  {
    std::unique_ptr<KeyedHandle[]> aside;
    std::size_t aside_size = 0;
    std::unique_ptr<KeyedHandle[]> merged;
    std::vector<std::size_t> merging = bounds;
    while (merging.size() > 2 && !should_stop(stop)) {
      const std::size_t pairs = (merging.size() - 1) / 2;  // an odd block out stays as it is
      if (pairs < threads) {
        if (!merged) {
          aside.reset();
          merged = std::make_unique_for_overwrite<KeyedHandle[]>(rows);
        }
        for (std::size_t pair = 0; pair < pairs && !should_stop(stop); ++pair) {
          merge_in_parts(handles.data(), merging[2 * pair], merging[2 * pair + 1],
                         merging[2 * pair + 2], merged.get(), threads * 2, threads, stop);
        }
        const std::size_t paired = merging[2 * pairs];
        const std::size_t stretches = threads * 2;
        parallel_for(
            stretches, threads,
            [&](std::size_t part) {
              std::copy(merged.get() + paired * part / stretches,
                        merged.get() + paired * (part + 1) / stretches,
                        handles.data() + paired * part / stretches);
            },
            stop);
      } else {
        std::vector<std::size_t> aside_at(pairs + 1, 0);
        for (std::size_t pair = 0; pair < pairs; ++pair) {
          aside_at[pair + 1] =
              aside_at[pair] + std::min(merging[2 * pair + 1] - merging[2 * pair],
                                        merging[2 * pair + 2] - merging[2 * pair + 1]);
        }
        if (aside_at[pairs] > aside_size) {
          aside.reset();
          aside = std::make_unique_for_overwrite<KeyedHandle[]>(aside_at[pairs]);
          aside_size = aside_at[pairs];
        }
        parallel_for(
            pairs, threads,
            [&](std::size_t pair) {
              merge_blocks(handles.data(), merging[2 * pair], merging[2 * pair + 1],
                           merging[2 * pair + 2], aside.get() + aside_at[pair], stop);
            },
            stop);
      }
      std::vector<std::size_t> joined;
      for (std::size_t b = 0; b < merging.size(); b += 2) joined.push_back(merging[b]);
      if (joined.back() != rows) joined.push_back(rows);
      merging = std::move(joined);
    }
  }
  if (should_stop(stop)) return handles;
  if (exact_columns == columns) return first_only(handles);
  // A run of tied rows that holds a good part of all the ties (the rows
  // missing the first column's value, say, where few others tie) would
  // leave one thread sorting it while the others wait: each such run is cut
  // into a piece per thread, the pieces sorted on the threads, then merged
  // stably, a round of pairs at a time. The runs, and how many rows tie in
  // all, are found on the threads, block by block.
  std::vector<std::pair<std::size_t, std::size_t>> long_runs;
  if (threads > 1) {
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found(blocks);
    std::vector<std::size_t> tied(blocks, 0);
    parallel_for(
        blocks, threads,
        [&](std::size_t b) {
          std::size_t first = bounds[b];
          // Past the rest of a run that started before the block.
          while (first > 0 && first < bounds[b + 1] &&
                 handles[first - 1].key == handles[first].key) {
            ++first;
          }
          while (first < bounds[b + 1]) {
            std::size_t last = first + 1;
            while (last < rows && handles[last].key == handles[first].key) ++last;
            if (last - first > 1) tied[b] += last - first;
            if (last - first >= min_split_run) found[b].emplace_back(first, last);
            first = last;
          }
        },
        stop);
    std::size_t all_tied = 0;
    for (const std::size_t count : tied) all_tied += count;
    for (const auto& runs : found) {
      for (const auto& [first, last] : runs) {
        if ((last - first) * threads * 2 >= all_tied) long_runs.emplace_back(first, last);
      }
    }
  }
  for (const auto& [first, last] : long_runs) {
    const std::span<KeyedHandle> run = std::span<KeyedHandle>(handles).subspan(first, last - first);
    std::vector<std::size_t> pieces(threads + 1);
    for (std::size_t p = 0; p <= threads; ++p) pieces[p] = run.size() * p / threads;
    parallel_for(
        threads, threads,
        [&](std::size_t p) { sort_ties(run.subspan(pieces[p], pieces[p + 1] - pieces[p])); },
        stop);
    const std::unique_ptr<KeyedHandle[]> merged =
        std::make_unique_for_overwrite<KeyedHandle[]>(run.size());
    while (pieces.size() > 2 && !should_stop(stop)) {
      const std::size_t pairs = (pieces.size() - 1) / 2;
      parallel_for(
          pairs, threads,
          [&](std::size_t pair) {
            const auto from = run.begin() + static_cast<std::ptrdiff_t>(pieces[2 * pair]);
            const auto mid = run.begin() + static_cast<std::ptrdiff_t>(pieces[2 * pair + 1]);
            const auto to = run.begin() + static_cast<std::ptrdiff_t>(pieces[2 * pair + 2]);
            // A handle of the later piece goes first only when it is less.
            KeyedHandle* const out = merged.get() + pieces[2 * pair];
            std::copy(out, std::merge(from, mid, mid, to, out, rest_is_less), from);
          },
          stop);
      std::vector<std::size_t> joined;
      for (std::size_t p = 0; p < pieces.size(); p += 2) joined.push_back(pieces[p]);
      if (joined.back() != run.size()) joined.push_back(run.size());
      pieces = std::move(joined);
    }
  }
  if (should_stop(stop)) return handles;
  // The other tied runs, shared among the threads in ranges that end
  // between runs, the long runs left out of them.
  for (std::size_t b = 1; b < blocks; ++b) {
    std::size_t at = std::max(bounds[b], bounds[b - 1]);
    while (at < rows && handles[at].key == handles[at - 1].key) ++at;
    bounds[b] = at;
  }
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t from = bounds[b];
    for (const auto& [first, last] : long_runs) {
      if (first < from || last > bounds[b + 1]) continue;  // not in this range
      if (first > from) ranges.emplace_back(from, first);
      from = last;
    }
    if (bounds[b + 1] > from) ranges.emplace_back(from, bounds[b + 1]);
  }
  parallel_for(
      ranges.size(), threads,
      [&](std::size_t r) {
        sort_ties(std::span<KeyedHandle>(handles).subspan(ranges[r].first,
                                                         ranges[r].second - ranges[r].first));
      },
      stop);
  if (should_stop(stop)) return handles;
  return first_only(handles);
}

}  // namespace vesk::records
