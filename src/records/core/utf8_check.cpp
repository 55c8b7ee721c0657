#include "records/core/utf8_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// True when no byte of the word has its high bit set or is zero.
bool plain_ascii_word(std::uint64_t word) noexcept {
  const bool has_zero = ((word - ones) & ~word & highs) != 0;
  return (word & highs) == 0 && !has_zero;
}

bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at p (p < end, *p >= 0x80), or 0.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = *p;
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (lead == 0xED && p[1] > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    if (lead == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (lead == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

namespace {

constexpr std::size_t not_plain = static_cast<std::size_t>(-1);

// Checks the characters that start in [from, to); the last may run on to
// the end of `bytes`. Returns where the next character starts, or
// not_plain.
std::size_t check_range(std::string_view bytes, std::size_t from, std::size_t to) noexcept {
  const auto* const base = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = base + from;
  const auto* const stop = base + to;
  const auto* const end = base + bytes.size();
  while (p < stop) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (plain_ascii_word(word)) {
        p += 8;
        continue;
      }
    }
    if (*p == 0) return not_plain;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return not_plain;
    p += length;
  }
  return static_cast<std::size_t>(p - base);
}

}  // namespace

std::size_t utf8_prefix(std::string_view bytes) noexcept {
  const auto* const base = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = base;
  const auto* const end = base + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) break;
    p += length;
  }
  return static_cast<std::size_t>(p - base);
}

bool is_plain_utf8(std::string_view bytes) noexcept {
  return check_range(bytes, 0, bytes.size()) != not_plain;
}

bool is_plain_utf8(std::string_view bytes, std::size_t threads, std::size_t block,
                   WorkStop* stop) {
  const std::size_t blocks = std::max<std::size_t>(
      1, std::min(threads * 4, bytes.size() / std::max<std::size_t>(block, 1)));
  // Each block begins at the first byte that starts a character (or is
  // invalid, which its block then reports).
  std::vector<std::size_t> starts(blocks + 1, bytes.size());
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t at = bytes.size() / blocks * b;
    // At most three: four continuation bytes in a row are invalid anyway.
    for (int step = 0; b > 0 && step < 3 && at < bytes.size() &&
                       (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
         ++step)
      ++at;
    starts[b] = at;
  }
  std::atomic<bool> plain{true};
  parallel_for(
      blocks, threads,
      [&](std::size_t b) {
        // Slice by slice, asking `stop` between them.
        for (std::size_t at = starts[b]; at < starts[b + 1];) {
          if (at != starts[b] && should_stop(stop)) return;
          const std::size_t from = at;
          at = check_range(bytes, at, std::min(starts[b + 1], at + WorkStop::check_bytes));
          if (at != not_plain) advanced(stop, at - from);
          if (at == not_plain) {
            plain = false;
            return;
          }
        }
      },
      stop);
  return plain;
}

}  // namespace vesk::records
