// A stable LSD radix sort of keyed handles by their inline key alone. It asks
// no comparator, so it is linear in the number of handles, and digits on
// which every key agrees cost nothing but their histogram.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "dictsort/core/inline_key.hpp"

namespace vesk {

namespace key_radix_detail {
inline constexpr unsigned digit_bits = 11;
inline constexpr std::size_t digit_values = std::size_t{1} << digit_bits;
inline constexpr unsigned digit_count = (64 + digit_bits - 1) / digit_bits;
// Below this many handles per digit to sort by, comparing keys is cheaper.
inline constexpr std::size_t min_handles_per_digit = 256;
// Handles a pass goes through between two calls of between_passes: about a
// millisecond of scattering them at the slowest.
inline constexpr std::size_t pass_stretch = std::size_t{1} << 16;

inline std::size_t digit_of(std::uint64_t key, unsigned digit) {
  return static_cast<std::size_t>((key >> (digit * digit_bits)) & (digit_values - 1));
}
}  // namespace key_radix_detail

// Sorts and returns true, or returns false with the handles untouched when
// so few handles would not pay for the histograms of the digits their keys
// differ in. Needs scratch space for as many handles, taken only when keys
// are out of order; std::bad_alloc propagates with the handles untouched.
// `between_passes()` is called before each pass over the handles and after
// every `pass_stretch` handles within one, so that no call is more than a
// millisecond or so of work from the next; whatever it throws abandons the
// sort, with every handle still in the span once, in some order.
template <class BetweenPasses>
bool radix_sort_by_key(std::span<KeyedHandle> handles, BetweenPasses&& between_passes) {
  using namespace key_radix_detail;
  const std::size_t n = handles.size();
  if (n < 2) return true;
  // Calls step(first, last) on consecutive stretches of [0, n), and
  // between_passes() between two of them.
  const auto in_stretches = [&](const auto& step) {
    for (std::size_t first = 0; first < n; first += pass_stretch) {
      if (first != 0) between_passes();
      step(first, std::min(n, first + pass_stretch));
    }
  };
  // Keys already in order need no pass; digits no two keys differ in need none either.
  std::uint64_t varying = 0;
  bool in_order = true;
  in_stretches([&](std::size_t first, std::size_t last) {
    for (std::size_t i = std::max<std::size_t>(first, 1); i < last; ++i) {
      varying |= handles[i].key ^ handles[0].key;
      in_order &= handles[i - 1].key <= handles[i].key;
    }
  });
  if (in_order) return true;
  unsigned digits[digit_count];
  unsigned used = 0;
  for (unsigned digit = 0; digit < digit_count; ++digit) {
    if (digit_of(varying, digit) != 0) digits[used++] = digit;
  }
  if (n < min_handles_per_digit * used) return false;
  std::vector<std::array<std::size_t, digit_values>> counts(used);
  const std::unique_ptr<KeyedHandle[]> scratch = std::make_unique_for_overwrite<KeyedHandle[]>(n);
  between_passes();
  in_stretches([&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      for (unsigned d = 0; d < used; ++d) ++counts[d][digit_of(handles[i].key, digits[d])];
    }
  });
  KeyedHandle* from = handles.data();
  KeyedHandle* to = scratch.get();
  // A pass abandoned while it writes into the span leaves it half written:
  // the whole order of the pass before, in scratch, is put back.
  struct KeepWhole {
    std::span<KeyedHandle> handles;
    KeyedHandle*& from;
    KeyedHandle*& to;
    bool done = false;
    ~KeepWhole() {
      if (!done && to == handles.data()) std::copy_n(from, handles.size(), handles.data());
    }
  } keep_whole{handles, from, to};
  for (unsigned d = 0; d < used; ++d) {
    between_passes();
    std::array<std::size_t, digit_values>& count = counts[d];
    std::size_t offset = 0;
    for (std::size_t& slot : count) offset += std::exchange(slot, offset);
    in_stretches([&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) to[count[digit_of(from[i].key, digits[d])]++] = from[i];
    });
    std::swap(from, to);
  }
  keep_whole.done = true;
  if (from != handles.data()) std::copy_n(from, n, handles.data());
  return true;
}

inline bool radix_sort_by_key(std::span<KeyedHandle> handles) {
  return radix_sort_by_key(handles, [] {});
}

// Up to this many handles, radix_sort_few_by_key sorts.
inline constexpr std::size_t max_few_radix = 2048;

// A stable LSD radix sort by key of at most max_few_radix handles, too few
// for radix_sort_by_key's wide digits: byte digits, whose histograms stay in
// the first-level cache, and none for a byte no two keys differ in. Unlike a
// comparison sort it takes no branch that depends on the keys.
// `scratch` has room for as many handles.
inline void radix_sort_few_by_key(std::span<KeyedHandle> handles, KeyedHandle* scratch) {
  constexpr unsigned digit_bits = 8;
  constexpr std::size_t digit_values = std::size_t{1} << digit_bits;
  constexpr unsigned digit_count = 64 / digit_bits;
  const std::size_t n = handles.size();
  if (n < 2) return;
  std::uint64_t varying = 0;
  for (std::size_t i = 1; i < n; ++i) varying |= handles[i].key ^ handles[0].key;
  unsigned shifts[digit_count];
  unsigned used = 0;
  for (unsigned digit = 0; digit < digit_count; ++digit) {
    const unsigned shift = digit * digit_bits;
    if (((varying >> shift) & (digit_values - 1)) != 0) shifts[used++] = shift;
  }
  std::uint16_t counts[digit_count][digit_values] = {};
  static_assert(max_few_radix <= UINT16_MAX);
  for (const KeyedHandle& handle : handles) {
    for (unsigned d = 0; d < used; ++d) ++counts[d][(handle.key >> shifts[d]) & (digit_values - 1)];
  }
  KeyedHandle* from = handles.data();
  KeyedHandle* to = scratch;
  for (unsigned d = 0; d < used; ++d) {
    std::uint16_t* count = counts[d];
    std::uint16_t offset = 0;
    for (std::size_t v = 0; v < digit_values; ++v) offset += std::exchange(count[v], offset);
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(from[i].key >> shifts[d]) & (digit_values - 1)]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != handles.data()) std::copy_n(from, n, handles.data());
}

}  // namespace vesk
