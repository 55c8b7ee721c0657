// Digit scanning shared by the number readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesk {

// True when every byte is an ASCII digit (also for an empty text). Eight
// bytes at a time: long digit strings are the common case to scan.
inline bool all_ascii_digits(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t threes = 0x3030303030303030u;
  constexpr std::uint64_t sixes = 0x0606060606060606u;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // A byte is a digit when it is 0x30..0x3F and still 0x3_ after adding
    // 6 (so at most 0x39). A carry out of a byte needs a byte >= 0xFA,
    // which already fails the first test.
    if ((word & high_nibbles) != threes || ((word + sixes) & high_nibbles) != threes) return false;
  }
  for (; p != end; ++p) {
    if (static_cast<unsigned char>(*p - '0') > 9) return false;
  }
  return true;
}

}  // namespace vesk
