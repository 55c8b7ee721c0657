// How many times a byte occurs in a text, many bytes at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::records {

inline std::size_t count_byte(std::string_view text, char byte) noexcept {
  // A counter of one byte per lane, emptied every 255 bytes before it could
  // overflow: a loop compilers turn into vector compares and adds, several
  // times as fast as std::count's count widened to a word per byte.
  constexpr std::size_t lanes = 32;
  constexpr std::size_t stretch = 255 / lanes * lanes;
  const char* at = text.data();
  const char* const end = at + text.size();
  std::size_t count = 0;
  while (static_cast<std::size_t>(end - at) >= stretch) {
    unsigned char lane_counts[lanes] = {};
    for (const char* const stop = at + stretch; at != stop; at += lanes) {
      for (std::size_t i = 0; i < lanes; ++i) {
        lane_counts[i] = static_cast<unsigned char>(lane_counts[i] + (at[i] == byte ? 1 : 0));
      }
    }
    for (const unsigned char lane_count : lane_counts) count += lane_count;
  }
  for (; at != end; ++at) count += *at == byte ? 1 : 0;
  return count;
}

}  // namespace vesk::records
