// A stable sort of handles by a comparator that can be stopped at any time
// within a bounded stretch of work: for long comparison sorts inside work
// that must answer a stop within milliseconds, with nothing added per
// comparison.
//
// The handles are cut into slices of `slice` handles, each sorted whole by
// sort_handles, and neighbouring sorted stretches are then merged in pairs,
// wider and wider, `slice` handles at a time. `between()` is called after
// each slice and after each such stretch of a merge. A comparison sort of
// `slice` handles, or a stretch of a merge, is the longest stretch of work
// between two calls.
//
// Under a consistent `less` the order is the one sort_handles gives (a
// stable sort has one result). Under contradicting answers it may differ
// from it, but the sort still ends and leaves a permutation of the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>

#include "dictsort/core/row_sort.hpp"

namespace vesk {

namespace sliced_sort_detail {

// Merges the sorted a[0, na) and a[na, na + nb) stably (a handle of the
// second goes first only when it is less), with the smaller of the two
// copied to `scratch`. The free slots of `a` are always as many as the
// handles left in scratch, and those handles are copied back into them on
// every exit, also when `between` or `less` throws.
template <class Handle, class Less, class Between>
void merge_in_stretches(Handle* a, std::size_t na, std::size_t nb, Handle* scratch, Less& less,
                        Between& between, std::size_t stretch) {
  using row_sort_detail::copy_block;
  using row_sort_detail::is_less;
  // The smaller run goes to scratch a stretch at a time; the span is only
  // read meanwhile, so a throw leaves it whole.
  const auto set_aside = [&](const Handle* from, std::size_t count) {
    for (std::size_t at = 0; at < count; at += stretch) {
      if (at != 0) between();
      copy_block(scratch + at, from + at, std::min(stretch, count - at));
    }
  };
  if (na <= nb) {
    set_aside(a, na);
    std::size_t pa = 0;   // next handle of the first run, in scratch
    std::size_t pb = na;  // next handle of the second run, in a
    std::size_t dest = 0;
    struct RestoreScratch {
      Handle* a;
      const Handle* scratch;
      const std::size_t& dest;
      const std::size_t& pa;
      std::size_t na;
      ~RestoreScratch() { copy_block(a + dest, scratch + pa, na - pa); }
    } restore{a, scratch, dest, pa, na};
    const std::size_t end = na + nb;
    while (pa < na && pb < end) {
      for (std::size_t k = stretch; k != 0 && pa < na && pb < end; --k) {
        a[dest++] = is_less(less, a[pb], scratch[pa]) ? a[pb++] : scratch[pa++];
      }
      if (pa < na && pb < end) between();
    }
    return;
  }
  set_aside(a + na, nb);
  std::size_t pa = na;  // handles of the first run left: a[0, pa)
  std::size_t pb = nb;  // handles of the second run left: scratch[0, pb)
  std::size_t dest = na + nb;
  struct RestoreScratch {
    Handle* a;
    const Handle* scratch;
    const std::size_t& pa;
    const std::size_t& pb;
    ~RestoreScratch() { copy_block(a + pa, scratch, pb); }
  } restore{a, scratch, pa, pb};
  while (pa > 0 && pb > 0) {
    for (std::size_t k = stretch; k != 0 && pa > 0 && pb > 0; --k) {
      a[--dest] = is_less(less, scratch[pb - 1], a[pa - 1]) ? a[--pa] : scratch[--pb];
    }
    if (pa > 0 && pb > 0) between();
  }
}

}  // namespace sliced_sort_detail

// Sorts the handles stably by less(a, b), as sort_handles does, calling
// between() after every `slice` handles sorted or merged (see above). Up to
// `slice` handles it is sort_handles itself, and between() is not called.
// Whatever `less` or `between` throws propagates with the span holding
// every handle exactly once. Allocates at most n / 2 handles of scratch.
template <class Handle, class Less, class Between>
void sort_handles_in_slices(std::span<Handle> handles, Less&& less, Between&& between,
                            std::size_t slice) {
  static_assert(std::is_trivially_copyable_v<Handle>, "handles are moved with memmove");
  const std::size_t n = handles.size();
  slice = std::max<std::size_t>(slice, 1);
  if (n <= slice) {
    sort_handles(handles, less);
    return;
  }
  Handle* const first = handles.data();
  for (std::size_t lo = 0; lo < n; lo += slice) {
    sort_handles(handles.subspan(lo, std::min(slice, n - lo)), less);
    between();
  }
  row_sort_detail::ScratchBuffer<Handle> scratch(n / 2);
  for (std::size_t width = slice; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::size_t na = width;
      const std::size_t nb = std::min(width, n - lo - width);
      // Already in order where the runs meet: nothing moves.
      if (row_sort_detail::is_less(less, first[lo + na], first[lo + na - 1])) {
        sliced_sort_detail::merge_in_stretches(first + lo, na, nb, scratch.get(), less, between,
                                               slice);
      }
      between();
    }
  }
}

}  // namespace vesk
