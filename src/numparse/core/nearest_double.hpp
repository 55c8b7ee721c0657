// The double nearest to w * 10^q (ties to even) for a 64-bit decimal
// significand w, computed from a 128-bit approximation of 5^q: one or two
// 64x64-bit multiplications. Where the approximation leaves the rounding
// undecided (rare, and only next to a rounding boundary), it says so and
// the caller settles the value another way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "numparse/core/powers_of_five.hpp"

namespace vesk {

// A 64-bit significand w holds this many decimal digits whatever they are.
inline constexpr std::size_t significand_digits = 19;

namespace detail {

struct Product128 {
  std::uint64_t high;
  std::uint64_t low;
};

// The compilers this builds with (GCC, Clang on 64-bit targets) multiply
// 64 by 64 bits into 128 in one instruction through this extension type.
__extension__ typedef unsigned __int128 Uint128;

inline Product128 multiply_full(std::uint64_t a, std::uint64_t b) noexcept {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}

// floor(q * log2(10)) for |q| up to well beyond the table, in integers:
// 217706 / 2^16 is log2(10) to within 2^-18.
constexpr int floor_log2_power_of_ten(int q) noexcept { return (217706 * q) >> 16; }

inline constexpr int significand_bits = 52;  // stored bits of a double's significand
inline constexpr int exponent_bias = 1023;
inline constexpr int infinite_exponent = 0x7FF;
// An exact tie (w * 10^q halfway between two doubles) needs 5^-q to divide w
// for q < 0, and 5^q * w below 2^64 * 2^54 for q > 0: only this range of q.
inline constexpr int smallest_tie_exponent = -4;
inline constexpr int largest_tie_exponent = 23;

// Powers of ten that a double holds exactly.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace detail

// The shortcut for the commonest texts: when w (at most 2^53) and 10^-q are
// both exact doubles, one IEEE division rounds the exact quotient correctly.
// False when it does not apply.
inline bool exact_quotient(std::uint64_t w, std::int64_t q, double& magnitude) noexcept {
  if (q > 0 || -q >= static_cast<std::int64_t>(std::size(detail::exact_powers_of_ten)) ||
      w > (std::uint64_t{1} << 53))
    return false;
  magnitude = static_cast<double>(static_cast<std::int64_t>(w)) / detail::exact_powers_of_ten[-q];
  return true;
}

// Sets `magnitude` to the double nearest to w * 10^q and returns true, or
// returns false when the approximation cannot decide the rounding.
inline bool nearest_double(std::uint64_t w, std::int64_t q, double& magnitude) noexcept {
  using namespace detail;
  if (w == 0 || q < smallest_power_of_five) {
    // With w < 2^64, w * 10^-343 is below 10^-324, under half the smallest
    // subnormal.
    magnitude = 0.0;
    return true;
  }
  if (q > largest_power_of_five) {
    magnitude = std::bit_cast<double>(std::uint64_t{infinite_exponent} << significand_bits);
    return true;
  }
  const int exponent10 = static_cast<int>(q);
  const int leading_zeros = std::countl_zero(w);
  w <<= leading_zeros;
  const Significand128& power = powers_of_five[exponent10 - smallest_power_of_five];

  // The top 64 bits of power.high * w hold the 54 bits wanted (53 and a
  // rounding bit) and 9 or 10 below them. Only when those lower bits are all
  // ones can the low word of the power carry into them.
  Product128 product = multiply_full(w, power.high);
  constexpr std::uint64_t below_rounding_bit = 0x1FF;
  if ((product.high & below_rounding_bit) == below_rounding_bit) {
    const Product128 refinement = multiply_full(w, power.low);
    product.low += refinement.high;
    if (product.low < refinement.high) ++product.high;
    // Still all ones with a full low word: the discarded part of 5^q could
    // carry into the result.
    if ((product.high & below_rounding_bit) == below_rounding_bit &&
        product.low == ~std::uint64_t{0})
      return false;
  }

  const int top_bit = static_cast<int>(product.high >> 63);
  std::uint64_t mantissa = product.high >> (top_bit + 64 - significand_bits - 3);
  int exponent2 =
      floor_log2_power_of_ten(exponent10) + 63 + top_bit - leading_zeros + exponent_bias;

  if (exponent2 <= 0) {
    // Subnormal: shift the mantissa down to the smallest exponent. A tie here
    // would need some 750 decimal digits, more than w holds.
    const int shift = 1 - exponent2;
    if (shift >= 64) {
      magnitude = 0.0;
      return true;
    }
    mantissa >>= shift;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    // Rounding up may reach the smallest normal number.
    exponent2 = mantissa < (std::uint64_t{1} << significand_bits) ? 0 : 1;
    mantissa &= (std::uint64_t{1} << significand_bits) - 1;
    magnitude = std::bit_cast<double>((std::uint64_t(exponent2) << significand_bits) | mantissa);
    return true;
  }

  // An exact tie: the bits below the rounding bit are all zero and the
  // product is exact. Round to even by clearing the rounding bit first.
  if (product.low <= 1 && exponent10 >= smallest_tie_exponent &&
      exponent10 <= largest_tie_exponent && (mantissa & 3) == 1 &&
      (mantissa << (top_bit + 64 - significand_bits - 3)) == product.high) {
    mantissa &= ~std::uint64_t{1};
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (std::uint64_t{2} << significand_bits)) {
    // Rounding carried into a new bit.
    mantissa = std::uint64_t{1} << significand_bits;
    ++exponent2;
  }
  mantissa &= ~(std::uint64_t{1} << significand_bits);
  if (exponent2 >= infinite_exponent) {
    exponent2 = infinite_exponent;
    mantissa = 0;
  }
  magnitude = std::bit_cast<double>((std::uint64_t(exponent2) << significand_bits) | mantissa);
  return true;
}

// The double nearest to a decimal text read up to its 19th significant
// digit as w * 10^q. When a later digit is non-zero (`truncated`), the text
// lies in (w, w + 1) * 10^q: rounding is monotone, so when both ends round
// alike, so does the text. False when that leaves the rounding open, or the
// approximation cannot decide it.
inline bool nearest_double_of_prefix(std::uint64_t w, std::int64_t q, bool truncated,
                                     double& magnitude) noexcept {
  if (!truncated && exact_quotient(w, q, magnitude)) return true;
  if (!nearest_double(w, q, magnitude)) return false;
  if (!truncated) return true;
  double upper = 0.0;
  return nearest_double(w + 1, q, upper) && upper == magnitude;
}

}  // namespace vesk
