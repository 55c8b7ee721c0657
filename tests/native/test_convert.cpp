// Unit tests of the number conversion core and of the character filter.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "numparse/core/convert.hpp"
#include "numparse/core/number_filter.hpp"

namespace {

using vesk::ParsedNumber;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A readable form of a result, exact to the bit for doubles.
std::string show(const ParsedNumber& n) {
  switch (n.kind) {
    case ParsedNumber::Kind::Int:
      return "Int " + std::to_string(n.int_value);
    case ParsedNumber::Kind::Float: {
      char bits[32];
      std::snprintf(bits, sizeof bits, "Float %016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(n.float_value)));
      return bits;
    }
    case ParsedNumber::Kind::None:
      break;
  }
  return "None";
}

std::string as_int(std::int64_t v) { return show(ParsedNumber::Int(v)); }
std::string as_float(double x) { return show(ParsedNumber::Float(x)); }
const std::string none = "None";

std::string convert(const std::string& kept) {
  return show(vesk::convert_number(kept, kept.find('.') != std::string::npos));
}

std::string filtered(std::string_view source) {
  vesk::KeptText kept(source);
  return std::string(kept.text());
}

TEST_CASE("integers, parentheses and signs") {
  CHECK_EQ(convert("1200"), as_int(1200));
  CHECK_EQ(convert("(1)"), as_int(-1));
  CHECK_EQ(convert("(-1)"), none);
  CHECK_EQ(convert("-"), none);
  CHECK_EQ(convert("1-2"), none);
  CHECK_EQ(convert("-0"), as_int(0));
  CHECK_EQ(convert("(0)"), as_int(0));
  CHECK_EQ(convert("()"), none);
  CHECK_EQ(convert("((1))"), none);
  CHECK_EQ(convert("(5"), none);
  CHECK_EQ(convert("5)"), none);
  CHECK_EQ(convert("1(2)"), none);
  CHECK_EQ(convert("--1"), none);
  CHECK_EQ(convert("007"), as_int(7));
  CHECK_EQ(convert("-" + std::string(500, '0') + "42"), as_int(-42));
}

TEST_CASE("64-bit range, saturation at 2^63 and beyond") {
  CHECK_EQ(convert("9223372036854775807"), as_int(int64_max));
  CHECK_EQ(convert("9223372036854775808"), as_int(int64_max));
  CHECK_EQ(convert("9223372036854776832"), as_int(int64_max));
  CHECK_EQ(convert("9223372036854776833"), none);
  CHECK_EQ(convert("-9223372036854775808"), as_int(int64_min));
  CHECK_EQ(convert("-9223372036854775809"), as_int(int64_min));
  CHECK_EQ(convert("-9223372036854776832"), as_int(int64_min));
  CHECK_EQ(convert("-9223372036854776833"), none);
  CHECK_EQ(convert("(9223372036854775808)"), as_int(int64_min));
  CHECK_EQ(convert("(9223372036854775809)"), as_int(int64_min));
  CHECK_EQ(convert("18446744073709551616"), none);
  CHECK_EQ(convert("99999999999999999999"), none);
  CHECK_EQ(convert("1" + std::string(400, '0')), none);
  CHECK_EQ(convert("0000000000000000000009223372036854775807"), as_int(int64_max));
}

TEST_CASE("read_int64 and read_double on their own") {
  CHECK(!vesk::read_int64(""));
  CHECK(!vesk::read_int64("-"));
  CHECK(!vesk::read_int64("1.0"));
  CHECK(!vesk::read_int64("9223372036854775808"));
  CHECK(vesk::read_int64("-9223372036854775808") == int64_min);
  CHECK(!vesk::read_double(""));
  CHECK(!vesk::read_double("."));
  CHECK(!vesk::read_double("-."));
  CHECK(!vesk::read_double("-"));
  CHECK(!vesk::read_double("(1)"));
  CHECK(vesk::read_double("9223372036854775808") == 9223372036854775808.0);
}

TEST_CASE("decimal forms") {
  CHECK_EQ(convert("100.0"), as_float(100.0));
  CHECK_EQ(convert("1.2.3"), none);
  CHECK_EQ(convert("."), none);
  CHECK_EQ(convert("-."), none);
  CHECK_EQ(convert(".5"), as_float(0.5));
  CHECK_EQ(convert("5."), as_float(5.0));
  CHECK_EQ(convert("(1.5)"), as_float(-1.5));
  CHECK_EQ(convert("(.5)"), as_float(-0.5));
  CHECK_EQ(convert("(0.0)"), as_float(-0.0));
  CHECK_EQ(convert("-0.0"), as_float(-0.0));
  CHECK_EQ(convert("-.0"), as_float(-0.0));
  CHECK_EQ(convert("-0."), as_float(-0.0));
  CHECK_EQ(convert("-1.5-"), none);
  CHECK_EQ(convert("2.5-3"), none);
  CHECK_EQ(convert("1.5(2)"), none);
  CHECK_EQ(convert("9223372036854775808.0"), as_float(9223372036854775808.0));
}

TEST_CASE("correct rounding over every digit") {
  CHECK_EQ(convert("9007199254740993.0"), as_float(9007199254740992.0));
  CHECK_EQ(convert("9007199254740993.0000000000000000000001"), as_float(9007199254740994.0));
  CHECK_EQ(convert("9007199254740993." + std::string(900, '0') + "1"),
           as_float(9007199254740994.0));
  CHECK_EQ(convert("0.1"), as_float(0.1));
}

TEST_CASE("overflow and underflow keep the sign") {
  CHECK_EQ(convert("1" + std::string(400, '0') + ".5"), as_float(infinity));
  CHECK_EQ(convert("-1" + std::string(400, '0') + ".0"), as_float(-infinity));
  CHECK_EQ(convert("(1" + std::string(400, '0') + ".0)"), as_float(-infinity));
  CHECK_EQ(convert("0." + std::string(400, '0') + "1"), as_float(0.0));
  CHECK_EQ(convert("-0." + std::string(400, '0') + "1"), as_float(-0.0));
  // Just under and just over the midpoint between the largest double and 2^1024.
  const std::string max_midpoint =
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977"
      "587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845"
      "817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559"
      "699508093042880177904174497792";
  std::string below = max_midpoint;
  below.back() = '1';
  CHECK_EQ(convert(below + ".9"), as_float(std::numeric_limits<double>::max()));
  CHECK_EQ(convert(max_midpoint + ".0"), as_float(infinity));
  CHECK_EQ(convert("-" + max_midpoint + ".0"), as_float(-infinity));
  // Around half the smallest subnormal, 2^-1075 = 2.4703282292062327208828...e-324.
  const std::string zeros(323, '0');
  CHECK_EQ(convert("0." + zeros + "4940656458412465441765687928682213723651"),
           as_float(std::numeric_limits<double>::denorm_min()));
  CHECK_EQ(convert("0." + zeros + "24703282292062327208828"), as_float(0.0));
  CHECK_EQ(convert("-0." + zeros + "24703282292062327208829"),
           as_float(-std::numeric_limits<double>::denorm_min()));
  CHECK_EQ(convert("0." + zeros + "24703282292062327208828439"), as_float(0.0));
  CHECK_EQ(convert("0." + zeros + "2470328229206232720882844"),
           as_float(std::numeric_limits<double>::denorm_min()));
  // Long parenthesised texts: the working copy moves to the heap.
  CHECK_EQ(convert("(0." + std::string(900, '0') + "1)"), as_float(-0.0));
  CHECK_EQ(convert("(" + std::string(900, '0') + "12.5)"), as_float(-12.5));
  CHECK_EQ(convert("(" + std::string(900, '0') + "12)"), as_int(-12));
  // The same digits without a point are an integer far out of range.
  CHECK_EQ(convert("1" + std::string(400, '0')), none);
}

TEST_CASE("filter keeps digits and ()-. only") {
  CHECK_EQ(filtered("1,200m"), std::string("1200"));
  CHECK_EQ(filtered("$1,234.56"), std::string("1234.56"));
  CHECK_EQ(filtered("2.5e-3"), std::string("2.5-3"));
  CHECK_EQ(filtered(std::string("1\0" "2", 3)), std::string("12"));
  CHECK_EQ(filtered("\xe2\x88\x92" "5"), std::string("5"));             // U+2212 minus sign
  CHECK_EQ(filtered("\xd9\xa1\xd9\xa2"), std::string(""));              // Arabic-Indic digits
  CHECK_EQ(filtered("\xef\xbc\x91" "\xc2\xb2"), std::string(""));        // fullwidth 1, superscript 2
  CHECK_EQ(filtered("( 1 )"), std::string("(1)"));
  CHECK(vesk::KeptText("1.5").has_point());
  CHECK(!vesk::KeptText("15").has_point());
}

TEST_CASE("filter buffer: on the stack for short texts") {
  CHECK(!vesk::KeptText(std::string(400, '7')).on_heap());
  CHECK(vesk::KeptText(std::string(4000, '7')).on_heap());
}

TEST_CASE("byte-wise and wide filters agree with a plain reference") {
  std::mt19937_64 random(20240611);
  const std::string alphabet = std::string("0123456789()-.,  $%e+") + '\0' + "\x80\xe2\x88\x92\xff\xfa";
  for (int round = 0; round < 3000; ++round) {
    std::string source(random() % 300, ' ');
    const bool mostly_digits = round % 3 == 0;
    for (char& c : source)
      c = mostly_digits && random() % 8 ? static_cast<char>('0' + random() % 10)
                                       : alphabet[random() % alphabet.size()];
    std::string expected;
    for (const char c : source)
      if ((c >= '0' && c <= '9') || c == '(' || c == ')' || c == '-' || c == '.') expected += c;
    const bool expected_point = expected.find('.') != std::string::npos;
    std::vector<char> out(source.size() + vesk::detail::filter_slack);
    const auto portable = vesk::detail::filter_portable(source, out.data());
    CHECK_EQ(std::string(out.data(), portable.size), expected);
    CHECK_EQ(portable.has_point, expected_point);
    if (vesk::detail::wide_filter_available()) {
      const auto wide = vesk::detail::filter_wide(source, out.data());
      CHECK_EQ(std::string(out.data(), wide.size), expected);
      CHECK_EQ(wide.has_point, expected_point);
    }
    vesk::KeptText kept(source);
    CHECK_EQ(std::string(kept.text()), expected);
  }
}

}  // namespace

int main() { return check::run_all(); }
