#include "numparse/core/number_filter.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VESK_WIDE_FILTER 1
#endif

namespace vesk {

namespace detail {

namespace {

constexpr bool is_kept(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || c == '(' || c == ')' || c == '-' || c == '.';
}

// Bit 0: the byte is kept; bit 1: the byte is ".".
constexpr std::array<unsigned char, 256> byte_classes = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    table[c] = static_cast<unsigned char>((is_kept(byte) ? 1 : 0) | (byte == '.' ? 2 : 0));
  }
  return table;
}();

// Every byte is stored and the output position advances only for kept ones:
// no branch depends on the text, which has separators at random places.
std::size_t filter_bytes(const char* in, std::size_t size, char* out, bool& has_point) noexcept {
  std::size_t kept = 0;
  unsigned seen = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    const unsigned byte_class = byte_classes[c];
    out[kept] = static_cast<char>(c);
    kept += byte_class & 1;
    seen |= byte_class;
  }
  has_point = has_point || (seen & 2) != 0;
  return kept;
}

}  // namespace

FilterOutcome filter_portable(std::string_view source, char* out) noexcept {
  bool has_point = false;
  const std::size_t size = filter_bytes(source.data(), source.size(), out, has_point);
  return {size, has_point};
}

#if VESK_WIDE_FILTER

// Sixteen bytes at a time: SSE2 compares mark the kept bytes, and pext (BMI2)
// gathers the kept bytes of each half to its low end. Every half stores a
// whole word, which is why the destination needs slack past the source size.
__attribute__((target("bmi2,popcnt"))) FilterOutcome filter_wide(std::string_view source,
                                                                 char* out) noexcept {
  const char* in = source.data();
  const char* const end = in + source.size();
  std::size_t kept = 0;
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i open = _mm_set1_epi8('(');
  const __m128i close = _mm_set1_epi8(')');
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i point = _mm_set1_epi8('.');
  __m128i points_seen = _mm_setzero_si128();
  for (; end - in >= 16; in += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i offset = _mm_sub_epi8(bytes, zero_char);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
    const __m128i is_point = _mm_cmpeq_epi8(bytes, point);
    const __m128i mask = _mm_or_si128(
        _mm_or_si128(digit, is_point),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, open), _mm_cmpeq_epi8(bytes, close)),
                     _mm_cmpeq_epi8(bytes, minus)));
    points_seen = _mm_or_si128(points_seen, is_point);
    const auto low_mask = static_cast<std::uint64_t>(_mm_cvtsi128_si64(mask));
    const auto high_mask =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(mask, mask)));
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
    const auto high =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes)));
    const std::uint64_t low_packed = _pext_u64(low, low_mask);
    std::memcpy(out + kept, &low_packed, sizeof low_packed);
    kept += static_cast<std::size_t>(__builtin_popcountll(low_mask)) / 8;
    const std::uint64_t high_packed = _pext_u64(high, high_mask);
    std::memcpy(out + kept, &high_packed, sizeof high_packed);
    kept += static_cast<std::size_t>(__builtin_popcountll(high_mask)) / 8;
  }
  bool has_point = _mm_movemask_epi8(points_seen) != 0;
  kept += filter_bytes(in, static_cast<std::size_t>(end - in), out + kept, has_point);
  return {kept, has_point};
}

bool wide_filter_available() noexcept {
  // Asks the processor itself: __builtin_cpu_supports reads a CPU model that
  // the compiler's runtime library fills in at load time, and the runtime
  // that Zig's toolchain links leaves it empty (every feature "missing").
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_POPCNT) == 0) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & bit_BMI2) != 0;
  }();
  return available;
}

#else

FilterOutcome filter_wide(std::string_view source, char* out) noexcept {
  return filter_portable(source, out);
}

bool wide_filter_available() noexcept { return false; }

#endif

}  // namespace detail

KeptText::KeptText(std::string_view source, InterruptCheck& check)
    : buffer_(source.size() + detail::filter_slack) {
  fill(source, check);
}

KeptText::KeptText(std::string_view source) : buffer_(source.size() + detail::filter_slack) {
  InterruptCheck never;
  fill(source, never);
}

void KeptText::fill(std::string_view source, InterruptCheck& check) noexcept {
  // Texts shorter than a block take the byte loop directly.
  const bool wide = source.size() >= 16 && detail::wide_filter_available();
  // Slices of the check interval, a multiple of the wide filter's block, so
  // only the last slice ends in a partial block.
  for (std::size_t start = 0; start < source.size(); start += InterruptCheck::interval) {
    if (start != 0 && check.should_stop()) {
      size_ = 0;
      has_point_ = false;
      return;
    }
    const std::string_view slice = source.substr(start, InterruptCheck::interval);
    char* const out = buffer_.data() + size_;
    const detail::FilterOutcome outcome =
        wide ? detail::filter_wide(slice, out) : detail::filter_portable(slice, out);
    size_ += outcome.size;
    has_point_ = has_point_ || outcome.has_point;
  }
}

}  // namespace vesk
