// Stable sort of row handles under a caller-supplied "less" predicate that
// may be inconsistent or may throw. See row_sort.md for the design.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

namespace vesk {

namespace row_sort_detail {

// Up to this many handles the order is that of the straight insertion sort,
// also under contradicting comparisons.
inline constexpr std::size_t straight_insertion_limit = 20;

// Consecutive wins of one side in a merge before it switches to galloping.
inline constexpr std::size_t min_gallop_initial = 7;

// Powers on the pending-run stack strictly increase and are at most one more
// than the bit length of n, so 64-bit sizes never need more entries than this.
inline constexpr std::size_t max_pending_runs = 85;

template <class Handle>
void copy_block(Handle* to, const Handle* from, std::size_t count) noexcept {
  if (count != 0) std::memmove(to, from, count * sizeof(Handle));
}

template <class Handle, class Less>
bool is_less(Less& less, const Handle& a, const Handle& b) {
  return static_cast<bool>(less(a, b));
}

// Each handle from the second on moves towards the front past every preceding
// handle that it is less than and stops at the first one it is not less than.
template <class Handle, class Less>
void straight_insertion_sort(Handle* first, std::size_t n, Less& less) {
  for (std::size_t i = 1; i < n; ++i) {
    const Handle moving = first[i];
    std::size_t hole = i;
    // The moving handle always lands in the hole, also when `less` throws.
    struct FillHole {
      Handle* first;
      const std::size_t& hole;
      const Handle& moving;
      ~FillHole() { first[hole] = moving; }
    } fill{first, hole, moving};
    while (hole > 0 && is_less(less, moving, first[hole - 1])) {
      first[hole] = first[hole - 1];
      --hole;
    }
  }
}

// Extends the sorted prefix first[0, start) to first[0, n). Each insertion
// point is found by bisection before anything moves, so a throwing `less`
// leaves every handle in place.
template <class Handle, class Less>
void binary_insertion_sort(Handle* first, std::size_t n, std::size_t start, Less& less) {
  if (start == 0) start = 1;
  for (; start < n; ++start) {
    const Handle pivot = first[start];
    std::size_t lo = 0;
    std::size_t hi = start;
    do {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (is_less(less, pivot, first[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    } while (lo < hi);
    copy_block(first + lo + 1, first + lo, start - lo);
    first[lo] = pivot;
  }
}

struct RunStart {
  std::size_t length;
  bool descending;
};

// Length of the run at the front of first[0, n), n >= 1: either
// non-descending, or strictly descending (strictly, so that reversing it in
// place keeps equal handles in order). Makes length - 1 comparisons, one more
// if the run ends before n.
template <class Handle, class Less>
RunStart count_run(const Handle* first, std::size_t n, Less& less) {
  if (n == 1) return {1, false};
  std::size_t length = 2;
  if (is_less(less, first[1], first[0])) {
    while (length < n && is_less(less, first[length], first[length - 1])) ++length;
    return {length, true};
  }
  while (length < n && !is_less(less, first[length], first[length - 1])) ++length;
  return {length, false};
}

template <class Handle>
void reverse_block(Handle* first, std::size_t n) noexcept {
  if (n < 2) return;
  for (std::size_t lo = 0, hi = n - 1; lo < hi; ++lo, --hi) {
    const Handle held = first[lo];
    first[lo] = first[hi];
    first[hi] = held;
  }
}

// Where `key` goes in the sorted a[0, n): the leftmost position p such that
// a[p-1] < key (the first handle not less than key). Probes from a[hint]
// outwards in steps 1, 3, 7, ... and then bisects the last step, so a key
// near the hint costs few comparisons. The answer lies in [0, n] whatever
// `less` answers.
template <class Handle, class Less>
std::size_t gallop_left(const Handle& key, const Handle* a, std::size_t n, std::size_t hint,
                        Less& less) {
  std::size_t last = 0;  // offsets from the hint: a[hint +- last] is on the near side
  std::size_t ofs = 1;
  std::size_t lo;
  std::size_t hi;
  if (is_less(less, a[hint], key)) {
    const std::size_t max_ofs = n - hint;
    while (ofs < max_ofs && is_less(less, a[hint + ofs], key)) {
      last = ofs;
      ofs = 2 * ofs + 1;
    }
    if (ofs > max_ofs) ofs = max_ofs;
    lo = hint + last + 1;
    hi = hint + ofs;
  } else {
    const std::size_t max_ofs = hint + 1;
    while (ofs < max_ofs && !is_less(less, a[hint - ofs], key)) {
      last = ofs;
      ofs = 2 * ofs + 1;
    }
    if (ofs > max_ofs) ofs = max_ofs;
    lo = hint + 1 - ofs;
    hi = hint - last;
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (is_less(less, a[mid], key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return hi;
}

// Like gallop_left, but the rightmost position: the first handle that key is
// less than, so key goes after every handle equal to it.
template <class Handle, class Less>
std::size_t gallop_right(const Handle& key, const Handle* a, std::size_t n, std::size_t hint,
                         Less& less) {
  std::size_t last = 0;
  std::size_t ofs = 1;
  std::size_t lo;
  std::size_t hi;
  if (is_less(less, key, a[hint])) {
    const std::size_t max_ofs = hint + 1;
    while (ofs < max_ofs && is_less(less, key, a[hint - ofs])) {
      last = ofs;
      ofs = 2 * ofs + 1;
    }
    if (ofs > max_ofs) ofs = max_ofs;
    lo = hint + 1 - ofs;
    hi = hint - last;
  } else {
    const std::size_t max_ofs = n - hint;
    while (ofs < max_ofs && !is_less(less, key, a[hint + ofs])) {
      last = ofs;
      ofs = 2 * ofs + 1;
    }
    if (ofs > max_ofs) ofs = max_ofs;
    lo = hint + last + 1;
    hi = hint + ofs;
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (is_less(less, key, a[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return hi;
}

// Scratch space for merges: allocated at the first merge, for n/2 handles,
// which covers every merge since the smaller of two adjacent runs is copied.
template <class Handle>
class ScratchBuffer {
 public:
  explicit ScratchBuffer(std::size_t capacity) noexcept : capacity_(capacity) {}
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer() {
    if (data_ != nullptr) std::allocator<Handle>{}.deallocate(data_, capacity_);
  }

  // Handles are trivially copyable, so memmove into this storage creates them.
  Handle* get() {
    if (data_ == nullptr) data_ = std::allocator<Handle>{}.allocate(capacity_);
    return data_;
  }

 private:
  Handle* data_ = nullptr;
  std::size_t capacity_;
};

template <class Handle, class Less>
class MergeSorter {
 public:
  MergeSorter(Handle* first, std::size_t n, Less& less) noexcept
      : first_(first), n_(n), less_(less), scratch_(n / 2) {}

  void sort() {
    const std::size_t min_run = compute_min_run(n_);
    std::size_t lo = 0;
    while (lo < n_) {
      const std::size_t remaining = n_ - lo;
      auto [length, descending] = count_run(first_ + lo, remaining, less_);
      if (descending) reverse_block(first_ + lo, length);
      if (length < min_run) {
        const std::size_t forced = remaining < min_run ? remaining : min_run;
        binary_insertion_sort(first_ + lo, forced, length, less_);
        length = forced;
      }
      push_run(lo, length);
      lo += length;
    }
    while (pending_count_ > 1) {
      std::size_t i = pending_count_ - 2;
      if (i > 0 && pending_[i - 1].length < pending_[i + 1].length) --i;
      merge_at(i);
    }
  }

 private:
  struct Run {
    std::size_t base;
    std::size_t length;
    int power;  // of the boundary between this run and the next one
  };

  // Runs shorter than this are extended by insertion: a value in [32, 64]
  // such that n / min_run is a power of two or slightly less, which keeps
  // the merges balanced.
  static std::size_t compute_min_run(std::size_t n) noexcept {
    std::size_t odd_bits = 0;
    while (n >= 64) {
      odd_bits |= n & 1;
      n >>= 1;
    }
    return n + odd_bits;
  }

  // The powersort node power of the boundary between the adjacent runs
  // [s1, s1 + n1) and [s1 + n1, s1 + n1 + n2): the first bit in which the
  // binary fractions of the two runs' midpoints, as fractions of n, differ.
  static int node_power(std::size_t s1, std::size_t n1, std::size_t n2, std::size_t n) noexcept {
    int power = 0;
    std::size_t a = 2 * s1 + n1;  // twice the midpoint of the first run
    std::size_t b = a + n1 + n2;  // twice the midpoint of the second run
    for (;;) {
      ++power;
      if (a >= n) {
        a -= n;
        b -= n;
      } else if (b >= n) {
        break;
      }
      a <<= 1;
      b <<= 1;
    }
    return power;
  }

  void push_run(std::size_t base, std::size_t length) {
    if (pending_count_ > 0) {
      const Run& top = pending_[pending_count_ - 1];
      const int power = node_power(top.base, top.length, length, n_);
      while (pending_count_ > 1 && pending_[pending_count_ - 2].power > power) {
        merge_at(pending_count_ - 2);
      }
      pending_[pending_count_ - 1].power = power;
    }
    pending_[pending_count_++] = Run{base, length, 0};
  }

  // Merges pending runs i and i + 1.
  void merge_at(std::size_t i) {
    Handle* a = first_ + pending_[i].base;
    std::size_t na = pending_[i].length;
    std::size_t nb = pending_[i + 1].length;
    Handle* b = a + na;
    pending_[i].length = na + nb;
    if (i + 3 == pending_count_) pending_[i + 1] = pending_[i + 2];
    --pending_count_;

    // Handles of a that b[0] does not precede, and handles of b that the last
    // handle of a does not precede, are already in place.
    const std::size_t skip_a = gallop_right(b[0], a, na, 0, less_);
    a += skip_a;
    na -= skip_a;
    if (na == 0) return;
    nb = gallop_left(a[na - 1], b, nb, nb - 1, less_);
    if (nb == 0) return;
    if (na <= nb) {
      merge_low(a, na, nb);
    } else {
      merge_high(a, na, nb);
    }
  }

  // Merges a[0, na) with a[na, na + nb) from the front, na <= nb, with the
  // first run copied to scratch. The slots a[dest, dest + na) are always
  // exactly as many as the handles left in scratch; on every exit, normal or
  // by exception, those handles are copied back into them.
  void merge_low(Handle* a, std::size_t na, std::size_t nb) {
    Handle* const tmp = scratch_.get();
    copy_block(tmp, a, na);
    std::size_t pa = 0;   // next handle of the first run, in tmp
    std::size_t pb = na;  // next handle of the second run, in a
    std::size_t dest = 0;
    struct RestoreScratch {
      Handle* a;
      const Handle* tmp;
      const std::size_t& dest;
      const std::size_t& pa;
      const std::size_t& na;
      ~RestoreScratch() { copy_block(a + dest, tmp + pa, na); }
    } restore{a, tmp, dest, pa, na};

    // One handle left in the first run: it is not less than any handle left
    // in the second, so it goes after all of them.
    auto finish_with_one_a = [&] {
      copy_block(a + dest, a + pb, nb);
      a[dest + nb] = tmp[pa];
      na = 0;
    };

    a[dest++] = a[pb++];
    --nb;
    if (nb == 0) return;
    if (na == 1) return finish_with_one_a();

    std::size_t min_gallop = min_gallop_;
    for (;;) {
      std::size_t a_wins = 0;
      std::size_t b_wins = 0;
      // One comparison per handle until one side wins min_gallop times in a row.
      for (;;) {
        if (is_less(less_, a[pb], tmp[pa])) {
          a[dest++] = a[pb++];
          --nb;
          ++b_wins;
          a_wins = 0;
          if (nb == 0) return;
          if (b_wins >= min_gallop) break;
        } else {
          a[dest++] = tmp[pa++];
          --na;
          ++a_wins;
          b_wins = 0;
          if (na == 1) return finish_with_one_a();
          if (a_wins >= min_gallop) break;
        }
      }
      // Gallop while either side keeps winning long stretches; galloping
      // longer makes it cheaper to enter again.
      ++min_gallop;
      do {
        min_gallop -= min_gallop > 1 ? 1 : 0;
        min_gallop_ = min_gallop;
        a_wins = gallop_right(a[pb], tmp + pa, na, 0, less_);
        if (a_wins != 0) {
          copy_block(a + dest, tmp + pa, a_wins);
          dest += a_wins;
          pa += a_wins;
          na -= a_wins;
          if (na == 1) return finish_with_one_a();
          // Only an inconsistent `less` can empty the first run here.
          if (na == 0) return;
        }
        a[dest++] = a[pb++];
        --nb;
        if (nb == 0) return;

        b_wins = gallop_left(tmp[pa], a + pb, nb, 0, less_);
        if (b_wins != 0) {
          copy_block(a + dest, a + pb, b_wins);
          dest += b_wins;
          pb += b_wins;
          nb -= b_wins;
          if (nb == 0) return;
        }
        a[dest++] = tmp[pa++];
        --na;
        if (na == 1) return finish_with_one_a();
      } while (a_wins >= min_gallop_initial || b_wins >= min_gallop_initial);
      ++min_gallop;
      min_gallop_ = min_gallop;
    }
  }

  // Merges a[0, na) with a[na, na + nb) from the back, na > nb, with the
  // second run copied to scratch. The handles left are a[0, na) and tmp[0, nb)
  // and the slots a[na, na + nb) are free; on every exit, normal or by
  // exception, the handles left in scratch are copied back into them.
  void merge_high(Handle* a, std::size_t na, std::size_t nb) {
    Handle* const tmp = scratch_.get();
    copy_block(tmp, a + na, nb);
    struct RestoreScratch {
      Handle* a;
      const Handle* tmp;
      const std::size_t& na;
      const std::size_t& nb;
      ~RestoreScratch() { copy_block(a + na, tmp, nb); }
    } restore{a, tmp, na, nb};

    // One handle left in the second run: every handle left in the first is
    // greater than it, so it goes before all of them.
    auto finish_with_one_b = [&] {
      copy_block(a + 1, a, na);
      a[0] = tmp[0];
      nb = 0;
    };

    a[na + nb - 1] = a[na - 1];
    --na;
    if (na == 0) return;
    if (nb == 1) return finish_with_one_b();

    std::size_t min_gallop = min_gallop_;
    for (;;) {
      std::size_t a_wins = 0;
      std::size_t b_wins = 0;
      for (;;) {
        if (is_less(less_, tmp[nb - 1], a[na - 1])) {
          a[na + nb - 1] = a[na - 1];
          --na;
          ++a_wins;
          b_wins = 0;
          if (na == 0) return;
          if (a_wins >= min_gallop) break;
        } else {
          a[na + nb - 1] = tmp[nb - 1];
          --nb;
          ++b_wins;
          a_wins = 0;
          if (nb == 1) return finish_with_one_b();
          if (b_wins >= min_gallop) break;
        }
      }
      ++min_gallop;
      do {
        min_gallop -= min_gallop > 1 ? 1 : 0;
        min_gallop_ = min_gallop;
        a_wins = na - gallop_right(tmp[nb - 1], a, na, na - 1, less_);
        if (a_wins != 0) {
          copy_block(a + na - a_wins + nb, a + na - a_wins, a_wins);
          na -= a_wins;
          if (na == 0) return;
        }
        a[na + nb - 1] = tmp[nb - 1];
        --nb;
        if (nb == 1) return finish_with_one_b();

        b_wins = nb - gallop_left(a[na - 1], tmp, nb, nb - 1, less_);
        if (b_wins != 0) {
          copy_block(a + na + nb - b_wins, tmp + nb - b_wins, b_wins);
          nb -= b_wins;
          if (nb == 1) return finish_with_one_b();
          // Only an inconsistent `less` can empty the second run here.
          if (nb == 0) return;
        }
        a[na + nb - 1] = a[na - 1];
        --na;
        if (na == 0) return;
      } while (a_wins >= min_gallop_initial || b_wins >= min_gallop_initial);
      ++min_gallop;
      min_gallop_ = min_gallop;
    }
  }

  Handle* first_;
  std::size_t n_;
  Less& less_;
  ScratchBuffer<Handle> scratch_;
  std::size_t min_gallop_ = min_gallop_initial;
  std::array<Run, max_pending_runs> pending_{};
  std::size_t pending_count_ = 0;
};

}  // namespace row_sort_detail

// Sorts the handles stably by less(a, b) (true when a must come before b).
// Handle must be trivially copyable (e.g. a row position plus an inline key).
//
// Up to 20 handles: straight insertion sort. More: a natural merge sort with
// powersort merge policy and galloping; already sorted and strictly
// descending inputs cost n - 1 comparisons, any input O(n log n).
// Whatever `less` answers, the sort ends and leaves a permutation of the
// input; if `less` throws, the exception propagates and the span still holds
// every handle exactly once. Allocates at most n / 2 handles of scratch space
// (std::bad_alloc propagates, again leaving a permutation).
template <class Handle, class Less>
void sort_handles(std::span<Handle> handles, Less&& less) {
  static_assert(std::is_trivially_copyable_v<Handle>, "handles are moved with memmove");
  static_assert(!std::is_const_v<Handle>, "the handles are sorted in place");
  const std::size_t n = handles.size();
  if (n < 2) return;
  if (n <= row_sort_detail::straight_insertion_limit) {
    row_sort_detail::straight_insertion_sort(handles.data(), n, less);
    return;
  }
  row_sort_detail::MergeSorter<Handle, std::remove_reference_t<Less>> sorter(handles.data(), n,
                                                                             less);
  sorter.sort();
}

}  // namespace vesk
