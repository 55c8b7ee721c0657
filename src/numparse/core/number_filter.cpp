#include "numparse/core/number_filter.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VESK_WIDE_FILTER 1
#endif

namespace vesk {

namespace detail {

namespace {

constexpr bool is_kept(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || c == '(' || c == ')' || c == '-' || c == '.';
}

constexpr std::array<unsigned char, 256> kept_table = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = is_kept(static_cast<unsigned char>(c)) ? 1 : 0;
  return table;
}();

// Every byte is stored and the output position advances only for kept ones:
// no branch depends on the text, which has separators at random places.
std::size_t filter_bytes(const char* in, std::size_t size, char* out, bool& has_point) noexcept {
  std::size_t kept = 0;
  unsigned char point = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    out[kept] = static_cast<char>(c);
    kept += kept_table[c];
    point |= static_cast<unsigned char>(c == '.');
  }
  has_point = has_point || point != 0;
  return kept;
}

}  // namespace

FilterOutcome filter_portable(std::string_view source, char* out) noexcept {
  bool has_point = false;
  const std::size_t size = filter_bytes(source.data(), source.size(), out, has_point);
  return {size, has_point};
}

#if VESK_WIDE_FILTER

namespace {

__attribute__((target("avx2,bmi2,popcnt"))) inline std::size_t pack_word(std::uint64_t word,
                                                                          std::uint64_t mask,
                                                                          char* out) noexcept {
  // pext gathers the kept bytes (mask bytes are 0xFF or 0x00) to the low end.
  const std::uint64_t packed = _pext_u64(word, mask);
  std::memcpy(out, &packed, sizeof packed);
  return static_cast<std::size_t>(__builtin_popcountll(mask)) / 8;
}

}  // namespace

__attribute__((target("avx2,bmi2,popcnt"))) FilterOutcome filter_wide(std::string_view source,
                                                                     char* out) noexcept {
  const char* in = source.data();
  const char* const end = in + source.size();
  std::size_t kept = 0;
  const __m256i zero_char = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i open = _mm256_set1_epi8('(');
  const __m256i close = _mm256_set1_epi8(')');
  const __m256i minus = _mm256_set1_epi8('-');
  const __m256i point = _mm256_set1_epi8('.');
  __m256i points_seen = _mm256_setzero_si256();
  for (; end - in >= 32; in += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i offset = _mm256_sub_epi8(bytes, zero_char);
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, nine), offset);
    const __m256i is_point = _mm256_cmpeq_epi8(bytes, point);
    const __m256i mask = _mm256_or_si256(
        _mm256_or_si256(digit, is_point),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, open),
                                        _mm256_cmpeq_epi8(bytes, close)),
                        _mm256_cmpeq_epi8(bytes, minus)));
    points_seen = _mm256_or_si256(points_seen, is_point);
    if (_mm256_movemask_epi8(mask) == -1) {
      // A run of 32 kept bytes (long digit strings) is copied as it is.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kept), bytes);
      kept += 32;
      continue;
    }
    alignas(32) std::uint64_t words[4];
    alignas(32) std::uint64_t masks[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), bytes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(masks), mask);
    for (int i = 0; i < 4; ++i) kept += pack_word(words[i], masks[i], out + kept);
  }
  bool has_point = !_mm256_testz_si256(points_seen, points_seen);
  kept += filter_bytes(in, static_cast<std::size_t>(end - in), out + kept, has_point);
  return {kept, has_point};
}

bool wide_filter_available() noexcept {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                                __builtin_cpu_supports("popcnt");
  return available;
}

#else

FilterOutcome filter_wide(std::string_view source, char* out) noexcept {
  return filter_portable(source, out);
}

bool wide_filter_available() noexcept { return false; }

#endif

}  // namespace detail

KeptText::KeptText(std::string_view source) : buffer_(source.size() + detail::filter_slack) {
  // Short texts take the byte loop: setting up the wide one costs more.
  const detail::FilterOutcome outcome =
      source.size() >= 64 && detail::wide_filter_available()
          ? detail::filter_wide(source, buffer_.data())
          : detail::filter_portable(source, buffer_.data());
  size_ = outcome.size;
  has_point_ = outcome.has_point;
}

}  // namespace vesk
