// The reading core's edges that the Python tests reach only through whole
// values: integers beyond 64 bits kept exactly beside their doubles, their
// order against doubles and 64-bit integers, and a date format compiled or
// refused.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "reading/core/date_format.hpp"
#include "reading/core/date_reading.hpp"
#include "reading/core/number_reading.hpp"
#include "records/core/number_cells.hpp"

using vesk::CompareResult;
using vesk::SortValue;
using vesk::reading::Number;

namespace {

__extension__ typedef __int128 Int128;

// A Wide number's exact value is its double `real` plus the integer `residue`. Doubles this large
// hold whole numbers, so the cast to Int128 loses nothing, and the 128-bit sum cannot overflow for
// magnitudes below 10^19.
Int128 exact_value(const Number& number) {
  return static_cast<Int128>(number.real) + number.residue;
}

// Every check in the ordering test goes through this one comparison, with records::exact_tie
// passed as the third argument of compare_values.
CompareResult compare(const SortValue& a, const SortValue& b) {
  return vesk::compare_values(a, b, vesk::records::exact_tie);
}

}  // namespace

TEST_CASE("integers beyond 64 bits hold their exact value") {
  // Every integer from 2^63 to 10^19 - 1 (and negated) near a double's edge.
  const std::uint64_t starts[] = {9223372036854775807u, 9223372036854775808u,
                                  9999999999999998976u, 9999999999999999999u - 3000u,
                                  18014398509481984u * 512u};
  for (const std::uint64_t start : starts) {
    // Each start gives up to 3000 consecutive magnitudes, cut off below 10^19 so that every value
    // has at most 19 digits. The starts all lie below 2^64 by more than 3000, so `start + 3000`
    // cannot wrap.
    for (std::uint64_t magnitude = start; magnitude < start + 3000 && magnitude < 10000000000000000000u;
         ++magnitude) {
      for (const bool negative : {false, true}) {
        const std::string digits = std::to_string(magnitude);
        const Number number = vesk::reading::integer_of_digits(digits, negative);
        const Int128 wanted = negative ? -static_cast<Int128>(magnitude) : static_cast<Int128>(magnitude);
        // Either kind is accepted. An Int must carry the value itself in its 64-bit field, and
        // anything else must be Wide and add up exactly.
        if (number.kind == Number::Kind::Int) {
          CHECK(static_cast<Int128>(number.integer) == wanted);
        } else {
          CHECK(number.kind == Number::Kind::Wide);
          CHECK(exact_value(number) == wanted);
          // Between 2^63 and 2^64, doubles are 2048 apart, so the nearest double is at most 1024
          // away. That bounds the residue.
          CHECK(number.residue >= -1024 && number.residue <= 1024);
        }
      }
    }
  }
}

TEST_CASE("integers and doubles sort in their exact order") {
  // 10^19 is exactly a double, and both 10^19 - 2 and 10^19 - 1 round to it. Only their residues
  // (-2 and -1) set these two cells apart from each other and from `ten_to_19`.
  const SortValue wide_low = vesk::records::number_cell(vesk::reading::read_number("9999999999999999998"));
  const SortValue wide_high = vesk::records::number_cell(vesk::reading::read_number("9999999999999999999"));
  const SortValue ten_to_19 = SortValue::from_float(1e19);
  const SortValue two_to_63 = SortValue::from_float(9223372036854775808.0);
  const SortValue int_max = SortValue::from_int(INT64_MAX);
  // 2^63 + 1 rounds to the double 2^63 with a residue of +1. It must therefore sort above that
  // double and above INT64_MAX (2^63 - 1), and equal only itself.
  const SortValue past_max = vesk::records::number_cell(vesk::reading::read_number("9223372036854775809"));
  CHECK(compare(wide_low, wide_high) == CompareResult::Less);
  CHECK(compare(wide_high, ten_to_19) == CompareResult::Less);
  CHECK(compare(ten_to_19, wide_high) == CompareResult::Greater);
  CHECK(compare(int_max, two_to_63) == CompareResult::Less);
  CHECK(compare(two_to_63, past_max) == CompareResult::Less);
  CHECK(compare(int_max, past_max) == CompareResult::Less);
  CHECK(compare(past_max, past_max) == CompareResult::Equal);
  // -(2^63 + 1) lies below INT64_MIN. The double -2^63 equals INT64_MIN, so it must compare as
  // greater.
  const SortValue negative = vesk::records::number_cell(vesk::reading::read_number("-9223372036854775809"));
  CHECK(compare(negative, SortValue::from_int(INT64_MIN)) == CompareResult::Less);
  CHECK(compare(SortValue::from_float(-9223372036854775808.0), negative) == CompareResult::Greater);
}

TEST_CASE("date formats are compiled, or left to Python beyond the native directives") {
  CHECK(vesk::reading::DateFormat::compile("%d/%m/%Y %H:%M %z").has_value());
  CHECK(!vesk::reading::DateFormat::compile("%j %Y").has_value());
  CHECK(!vesk::reading::DateFormat::compile("%Y %y").has_value());
  CHECK(!vesk::reading::DateFormat::compile("%d de %B \xC3\xA0").has_value());
  const auto format = vesk::reading::DateFormat::compile("%d/%m/%Y");
  // The surrounding spaces do not stop the compiled format from giving a full moment; the time
  // fields of the expected moment are all zero.
  const auto read = vesk::reading::read_date(" 31/01/2024 ", &*format);
  CHECK(read.kind == vesk::reading::DateReading::Kind::Moment);
  CHECK(read.moment == vesk::reading::moment_of(2024, 1, 31, 0, 0, 0, 0, 0));
  // With no format, day-first and month-first readings of 01/05/2024 are both possible. The
  // day-first format settles it as 1 May.
  CHECK(vesk::reading::read_date("01/05/2024").kind == vesk::reading::DateReading::Kind::Ambiguous);
  CHECK(vesk::reading::read_date("01/05/2024", &*format).moment ==
        vesk::reading::moment_of(2024, 5, 1, 0, 0, 0, 0, 0));
}

int main() { return check::run_all(); }
