// SortValue: one extracted cell, and the comparison of cells and rows whose
// kinds can be ordered natively. Pairs that need the interpreter (an object,
// text against a number, a tie of an exact number) are handed to a callback,
// so this header stays free of interpreter calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vesk {

enum class CompareResult : std::int8_t { Less = -1, Equal = 0, Greater = 1 };

constexpr CompareResult reversed(CompareResult result) {
  return static_cast<CompareResult>(-static_cast<int>(result));
}

// 16 bytes: texts of up to 8 bytes live in the cell itself; a longer one is
// a view of bytes that whoever owns the cell table keeps alive. An Object
// payload is an owned interpreter reference, released by whoever owns the
// cell table. An Exact cell is a number whose
// exact value is more than its double (an integer beyond 64 bits, a decimal,
// a fraction): it keeps the double, and the owner of the cell table keeps the
// exact value under the cell's `exact_index`.
class SortValue {
 public:
  enum class Kind : std::uint8_t { None, Int, Float, Str, Object, Exact };
  static constexpr std::size_t inline_text_capacity = 8;
  static constexpr std::size_t max_text_size = UINT32_MAX;

  SortValue() : kind_(Kind::None) {}
  static SortValue none() { return SortValue(Kind::None); }
  static SortValue from_int(std::int64_t value) {
    SortValue cell;
    cell.set_int(value);
    return cell;
  }
  static SortValue from_float(double value) {
    SortValue cell;
    cell.set_float(value);
    return cell;
  }
  // Short texts are copied into the cell; `stored` must outlive the cell otherwise.
  static SortValue from_str(std::string_view stored) {
    SortValue cell;
    cell.set_str(stored);
    return cell;
  }
  static SortValue from_exact(double rounded, std::uint32_t index) {
    SortValue cell;
    cell.set_exact(rounded, index);
    return cell;
  }
  static SortValue from_object(void* owned) {
    SortValue cell;
    cell.set_object(owned);
    return cell;
  }

  // The same cells, made in place: a cell made as a temporary and copied
  // into a table is built on the stack field by field and read back whole,
  // which stalls the load.
  void set_none() {
    kind_ = Kind::None;
    payload_.integer = 0;
    size_ = 0;
  }
  void set_int(std::int64_t value) {
    kind_ = Kind::Int;
    payload_.integer = value;
    size_ = 0;
  }
  void set_float(double value) {
    kind_ = Kind::Float;
    payload_.real = value;
    size_ = 0;
  }
  void set_str(std::string_view stored) {
    kind_ = Kind::Str;
    size_ = static_cast<std::uint32_t>(stored.size());
    if (stored.size() <= inline_text_capacity) {
      payload_.integer = 0;
      std::memcpy(payload_.inline_text, stored.data(), stored.size());
    } else {
      payload_.text = stored.data();
    }
  }
  void set_exact(double rounded, std::uint32_t index) {
    kind_ = Kind::Exact;
    payload_.real = rounded;
    size_ = index;
  }
  void set_object(void* owned) {
    kind_ = Kind::Object;
    payload_.object = owned;
    size_ = 0;
  }

  Kind kind() const { return kind_; }
  std::int64_t as_int() const { return payload_.integer; }
  // The double of a Float or Exact cell.
  double as_float() const { return payload_.real; }
  std::uint32_t exact_index() const { return size_; }
  void* as_object() const { return payload_.object; }
  std::string_view as_str() const {
    return size_ <= inline_text_capacity ? std::string_view(payload_.inline_text, size_)
                                         : std::string_view(payload_.text, size_);
  }

 private:
  explicit SortValue(Kind kind) : kind_(kind) {}
  union Payload {
    std::int64_t integer;
    double real;
    const char* text;
    void* object;
    char inline_text[inline_text_capacity];
  } payload_{.integer = 0};
  std::uint32_t size_ = 0;
  Kind kind_;
};
static_assert(sizeof(SortValue) == 16);

constexpr CompareResult compare_ints(std::int64_t a, std::int64_t b) {
  return a < b ? CompareResult::Less : (b < a ? CompareResult::Greater : CompareResult::Equal);
}

// NaN is Equal to every number, and -0.0 equals 0.0.
constexpr CompareResult compare_floats(double a, double b) {
  return a < b ? CompareResult::Less : (b < a ? CompareResult::Greater : CompareResult::Equal);
}

// An integer against the double it rounds to: the double is integral (or
// the integer is exact as a double), so the integers decide; 2^63 is the one
// such double outside the 64-bit range.
constexpr CompareResult compare_int_to_its_double(std::int64_t integer, double rounded) {
  constexpr double two_to_63 = 9223372036854775808.0;
  if (rounded >= two_to_63) return CompareResult::Less;
  return compare_ints(integer, static_cast<std::int64_t>(rounded));
}

constexpr bool is_number(SortValue::Kind kind) {
  return kind == SortValue::Kind::Int || kind == SortValue::Kind::Float ||
         kind == SortValue::Kind::Exact;
}

// Bytes as unsigned values, a prefix before the longer text: code-point order.
inline CompareResult compare_strs(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int head = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (head != 0) return head < 0 ? CompareResult::Less : CompareResult::Greater;
  return compare_ints(static_cast<std::int64_t>(a.size()), static_cast<std::int64_t>(b.size()));
}

// The native part of the cell order. Numbers compare by exact value: their
// doubles decide whenever they differ (rounding never reverses an order),
// and a tie between an integer and a double is settled natively.
// `through_interpreter(a, b)` decides the pairs that involve an object
// (unless the other side is None), text against a number, and a tie that
// involves an Exact cell.
template <class ThroughInterpreter>
CompareResult compare_values(const SortValue& a, const SortValue& b,
                             ThroughInterpreter&& through_interpreter) {
  using Kind = SortValue::Kind;
  const Kind left = a.kind();
  const Kind right = b.kind();
  if (left == Kind::None || right == Kind::None) {
    if (left == right) return CompareResult::Equal;
    return left == Kind::None ? CompareResult::Less : CompareResult::Greater;
  }
  if (left == Kind::Int && right == Kind::Int) return compare_ints(a.as_int(), b.as_int());
  if (is_number(left) && is_number(right)) {
    const double x = left == Kind::Int ? static_cast<double>(a.as_int()) : a.as_float();
    const double y = right == Kind::Int ? static_cast<double>(b.as_int()) : b.as_float();
    if (const CompareResult by_double = compare_floats(x, y); by_double != CompareResult::Equal) {
      return by_double;
    }
    if (x != x || y != y) return CompareResult::Equal;  // NaN equals every number
    if (left == Kind::Exact || right == Kind::Exact) return through_interpreter(a, b);
    if (left == Kind::Int) return compare_int_to_its_double(a.as_int(), y);
    if (right == Kind::Int) return reversed(compare_int_to_its_double(b.as_int(), x));
    return CompareResult::Equal;
  }
  if (left == Kind::Str && right == Kind::Str) return compare_strs(a.as_str(), b.as_str());
  return through_interpreter(a, b);
}

// Compares two rows of cells column by column from `first_column` on, each
// column in its own direction; the first column that is not Equal decides.
template <class ThroughInterpreter>
CompareResult compare_rows(const SortValue* a, const SortValue* b, std::span<const bool> descending,
                           ThroughInterpreter&& through_interpreter, std::size_t first_column = 0) {
  for (std::size_t k = first_column; k < descending.size(); ++k) {
    const CompareResult result = compare_values(a[k], b[k], through_interpreter);
    if (result != CompareResult::Equal) return descending[k] ? reversed(result) : result;
  }
  return CompareResult::Equal;
}

}  // namespace vesk
