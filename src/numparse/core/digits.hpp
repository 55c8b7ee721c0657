// Digit scanning shared by the number readers. The scans over a whole text
// take an InterruptCheck and ask it between slices, so that a text of
// gigabytes can be abandoned part-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "numparse/core/interrupt_check.hpp"

namespace vesk {

namespace detail {

// Non-zero when some byte of the word is not an ASCII digit. A byte is a
// digit when it is 0x30..0x3F and still 0x3_ after adding 6 (so at most
// 0x39). A carry out of a byte needs a byte >= 0xFA, which already fails the
// first test.
inline std::uint64_t non_digit_bytes(const char* p) noexcept {
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t threes = 0x3030303030303030u;
  constexpr std::uint64_t sixes = 0x0606060606060606u;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return ((word & high_nibbles) ^ threes) | (((word + sixes) & high_nibbles) ^ threes);
}

}  // namespace detail

// True when every byte is an ASCII digit (also for an empty text). Words of
// eight bytes, four at a time with one branch: long digit strings are the
// common case to scan.
inline bool all_ascii_digits(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 32; p += 32) {
    if ((detail::non_digit_bytes(p) | detail::non_digit_bytes(p + 8) |
         detail::non_digit_bytes(p + 16) | detail::non_digit_bytes(p + 24)) != 0)
      return false;
  }
  for (; end - p >= 8; p += 8) {
    if (detail::non_digit_bytes(p) != 0) return false;
  }
  for (; p != end; ++p) {
    if (static_cast<unsigned char>(*p - '0') > 9) return false;
  }
  return true;
}

// The index of the first byte that is not "0", or npos. Eight bytes at a time.
inline std::size_t first_nonzero_digit(std::string_view digits) noexcept {
  constexpr std::uint64_t zeros = 0x3030303030303030u;
  std::size_t i = 0;
  for (; digits.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, digits.data() + i, sizeof word);
    if (word != zeros) break;
  }
  for (; i < digits.size(); ++i) {
    if (digits[i] != '0') return i;
  }
  return std::string_view::npos;
}

// The same search, slice by slice, asking `check` between slices. A
// stopped check ends it with npos.
inline std::size_t first_nonzero_digit(std::string_view digits, InterruptCheck& check) noexcept {
  for (std::size_t start = 0; start < digits.size(); start += InterruptCheck::interval) {
    if (start != 0 && check.should_stop()) return std::string_view::npos;
    const std::size_t found = first_nonzero_digit(digits.substr(start, InterruptCheck::interval));
    if (found != std::string_view::npos) return start + found;
  }
  return std::string_view::npos;
}

}  // namespace vesk
