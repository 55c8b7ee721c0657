// The sort cells of numbers, and their exact order. An integer of up to 19
// significant digits is exact: within 64 bits an Int cell; beyond (at most
// 10^19 - 1 in magnitude) an Exact cell that holds its nearest double and,
// in the cell's index field, the signed difference from that double (at
// most 1024 in magnitude, since doubles lie at most 2048 apart below 2^64).
// Every other number is a Float cell. Cells of one column compare by their
// exact values: the doubles decide whenever they differ, and exact_tie
// settles the pairs whose doubles are equal, without the interpreter.
#pragma once

#include <cstdint>

#include "dictsort/core/sort_value.hpp"
#include "reading/core/number_reading.hpp"

namespace vesk::records {

inline SortValue wide_cell(double rounded, std::int32_t residue) {
  return SortValue::from_exact(rounded, static_cast<std::uint32_t>(residue));
}

inline SortValue number_cell(const reading::Number& number) {
  switch (number.kind) {
    case reading::Number::Kind::Int:
      return SortValue::from_int(number.integer);
    case reading::Number::Kind::Float:
      return SortValue::from_float(number.real);
    case reading::Number::Kind::Wide:
      return wide_cell(number.real, number.residue);
    case reading::Number::Kind::None:
      break;
  }
  return SortValue::none();
}

namespace detail {
__extension__ typedef __int128 Int128;

// A number cell's value less `rounded`, the double its value rounds to.
inline Int128 excess_over(const SortValue& cell, double rounded) {
  switch (cell.kind()) {
    case SortValue::Kind::Int:
      return static_cast<Int128>(cell.as_int()) - static_cast<Int128>(rounded);
    case SortValue::Kind::Exact:
      return static_cast<std::int32_t>(cell.exact_index());
    default:
      return 0;
  }
}
}  // namespace detail

// The order of two number cells whose doubles are equal (compare_values
// asks only for pairs that involve an Exact cell); Equal for anything else.
inline CompareResult exact_tie(const SortValue& a, const SortValue& b) {
  if (!is_number(a.kind()) || !is_number(b.kind())) return CompareResult::Equal;
  const double rounded = a.kind() == SortValue::Kind::Int ? static_cast<double>(a.as_int()) : a.as_float();
  const detail::Int128 x = detail::excess_over(a, rounded);
  const detail::Int128 y = detail::excess_over(b, rounded);
  return x < y ? CompareResult::Less : (y < x ? CompareResult::Greater : CompareResult::Equal);
}

}  // namespace vesk::records
