// Unit tests of the number conversion core and of the character filter.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "numparse/core/convert.hpp"
#include "numparse/core/nearest_double.hpp"
#include "numparse/core/number_filter.hpp"
#include "numparse/core/number_text.hpp"

namespace {

using vesk::ParsedNumber;

// Bounds that the saturation checks below compare against.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A readable form of a result, exact to the bit for doubles.
std::string show(const ParsedNumber& n) {
  // A double shows as its 16 hex digits of bits, so 0.0 and -0.0 differ and equality is exact;
  // expected values go through the same function, so each check compares two strings.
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

// Calls the converter directly on text already filtered, skipping the filter; the point flag is
// whether a '.' is present.
std::string convert(const std::string& kept) {
  return show(vesk::convert_number(kept, kept.find('.') != std::string::npos));
}

// The whole road of parse(): filter, mode, conversion.
std::string parsed(std::string_view source) {
  vesk::InterruptCheck never;
  return show(vesk::parse_number_text(source, never));
}

// The C library's reader rounds correctly over every digit: an oracle that
// shares no code with ours.
double strtod_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The text the character filter keeps from source, as a copy that outlives the KeptText.
std::string filtered(std::string_view source) {
  vesk::KeptText kept(source);
  return std::string(kept.text());
}

// Parentheses negate ("(1)" gives -1), but not together with a sign, and only as one pair around
// the whole; leading zeros are skipped, even 500 of them behind a minus.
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

// Doubles near 2^63 are 2048 apart, and 9223372036854776832 is 2^63 + 1024; the checks pin
// saturation at int64_max up to that value and None one above it, and the same mirrored at
// int64_min, including when parentheses negate.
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

// Unlike convert, read_int64 does not saturate, so 2^63 itself fails; read_double rejects
// parentheses, which convert handles around it.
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

// A point makes a float even with no digit on one side (".5", "5."), and a negative zero then
// keeps its sign, where "-0" above gives the integer 0.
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

// 2^53 + 1 is exactly halfway between 2^53 and 2^53 + 2 and rounds to the even 2^53; any nonzero
// digit after it, even 900 zeros later, puts it above the tie and rounds up.
TEST_CASE("correct rounding over every digit") {
  CHECK_EQ(convert("9007199254740993.0"), as_float(9007199254740992.0));
  CHECK_EQ(convert("9007199254740993.0000000000000000000001"), as_float(9007199254740994.0));
  CHECK_EQ(convert("9007199254740993." + std::string(900, '0') + "1"),
           as_float(9007199254740994.0));
  CHECK_EQ(convert("0.1"), as_float(0.1));
}

// Past the largest double the result is a signed infinity, below the smallest subnormal a signed
// zero; parentheses give the sign like a minus.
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
  // The midpoint ends in 2; the same digits ending in 1, plus ".9", stay just under it and round
  // down to the largest double, while the midpoint itself rounds up to infinity.
  std::string below = max_midpoint;
  below.back() = '1';
  CHECK_EQ(convert(below + ".9"), as_float(std::numeric_limits<double>::max()));
  CHECK_EQ(convert(max_midpoint + ".0"), as_float(infinity));
  CHECK_EQ(convert("-" + max_midpoint + ".0"), as_float(-infinity));
  // Around half the smallest subnormal, 2^-1075 = 2.4703282292062327208828...e-324.
  const std::string zeros(323, '0');
  // A value above the tie rounds up to the smallest subnormal, the truncated tie rounds to zero,
  // and digits that go past it to just over the tie round up.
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

// Any other byte is dropped, so "2.5e-3" keeps "2.5-3", which convert rejects as shown above.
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

// The threshold lies somewhere between 400 and 4000 kept bytes.
TEST_CASE("filter buffer: on the stack for short texts") {
  CHECK(!vesk::KeptText(std::string(400, '7')).on_heap());
  CHECK(vesk::KeptText(std::string(4000, '7')).on_heap());
}

// Random texts, every third one mostly digits (seven draws in eight); the expected output comes
// from a plain byte loop, including its high bytes, and both filter forms plus KeptText must match
// it.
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
    // Sized with filter_slack beyond the input, as the filters may need room past the kept bytes.
    std::vector<char> out(source.size() + vesk::detail::filter_slack);
    const auto portable = vesk::detail::filter_portable(source, out.data());
    CHECK_EQ(std::string(out.data(), portable.size), expected);
    CHECK_EQ(portable.has_point, expected_point);
    // The wide filter is checked only where the machine offers it.
    if (vesk::detail::wide_filter_available()) {
      const auto wide = vesk::detail::filter_wide(source, out.data());
      CHECK_EQ(std::string(out.data(), wide.size), expected);
      CHECK_EQ(wide.has_point, expected_point);
    }
    vesk::KeptText kept(source);
    CHECK_EQ(std::string(kept.text()), expected);
  }
}

// Each corpus line is the hex bits of a double and a text of it; the text must convert alone,
// through the whole parser, and with a currency sign and unit around it.
TEST_CASE("the decimal corpus, as written, dressed and in parentheses") {
  std::size_t lines = 0;
  const std::filesystem::path corpus = VESK_TEST_DATA_DIR "/decimal-corpus";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream file(entry.path());
    std::string hex, text;
    while (file >> hex >> text) {
      ++lines;
      const auto bits = static_cast<std::uint64_t>(std::stoull(hex, nullptr, 16));
      const std::string want = as_float(std::bit_cast<double>(bits));
      const std::string negated = as_float(-std::bit_cast<double>(bits));
      CHECK_EQ(convert(text), want);
      CHECK_EQ(parsed(text), want);
      CHECK_EQ(parsed("$" + text + " kg"), want);
      // Texts with their own minus are not wrapped, as a sign inside parentheses gives None.
      if (text.front() != '-') {
        CHECK_EQ(parsed("(" + text + ")"), negated);
        CHECK_EQ(parsed("(\xe2\x82\xac " + text + ")"), negated);
      }
    }
  }
  // Guards against an empty or missing corpus passing with no checks.
  CHECK(lines > 10000);
}

TEST_CASE("nearest_double against the C library, over the whole exponent range") {
  std::mt19937_64 random(7311);
  int decided = 0;
  for (int round = 0; round < 400000; ++round) {
    // Significands of every length, with runs of nines and zeros that sit
    // next to rounding boundaries.
    std::uint64_t w = random() >> (random() % 64);
    // Every fourth round forces the last three digits to 999 or 500, next to rounding boundaries.
    if (round % 4 == 0) w = (w / 1000) * 1000 + (round % 8 == 0 ? 999 : 500);
    // q lies in [-360, 339].
    const auto q = static_cast<std::int64_t>(random() % 700) - 360;
    double ours = 0.0;
    // A false return means no answer was decided; those rounds are skipped but counted below.
    if (!vesk::nearest_double(w, q, ours)) continue;
    ++decided;
    const std::string text = std::to_string(w) + "e" + std::to_string(q);
    CHECK_EQ(as_float(ours), as_float(strtod_of(text)));
  }
  // Undecided results are rare.
  CHECK(decided > 399000);
}

// A truncated prefix is checked against both ends of its interval: the digits followed by 0000001
// and by 9999999, scaled by 10^(q-7), so both must round to the decided answer.
TEST_CASE("nearest_double_of_prefix answers only for every value its digits leave open") {
  // With `truncated`, the text is some value strictly between w * 10^q and
  // (w + 1) * 10^q: a decided answer must be the rounding of any of them.
  std::mt19937_64 random(5150);
  for (int round = 0; round < 200000; ++round) {
    // w stays below 10^19, which fits in 64 bits.
    std::uint64_t w = random() % 10000000000000000000u;
    if (round % 3 == 0) w = (w / 1000) * 1000 + (round % 2 == 0 ? 999 : 500);
    const auto q = static_cast<std::int64_t>(random() % 700) - 360;
    const bool truncated = round % 2 == 0;
    double ours = 0.0;
    if (!vesk::nearest_double_of_prefix(w, q, truncated, ours)) continue;
    const std::string digits = std::to_string(w);
    if (truncated) {
      CHECK_EQ(as_float(ours), as_float(strtod_of(digits + "0000001e" + std::to_string(q - 7))));
      CHECK_EQ(as_float(ours), as_float(strtod_of(digits + "9999999e" + std::to_string(q - 7))));
    } else {
      CHECK_EQ(as_float(ours), as_float(strtod_of(digits + "e" + std::to_string(q))));
    }
  }
  // 2^53 + 1 is a tie that rounds down to even; anything above it rounds up.
  double x = 0.0;
  CHECK(vesk::nearest_double_of_prefix(9007199254740993u, 0, false, x));
  CHECK_EQ(as_float(x), as_float(9007199254740992.0));
  CHECK(!vesk::nearest_double_of_prefix(9007199254740993u, 0, true, x));
  CHECK(vesk::nearest_double_of_prefix(1, -1, false, x));
  CHECK_EQ(as_float(x), as_float(0.1));
}

// 2^53 + 3 is halfway between 2^53 + 2 and 2^53 + 4 and goes to the even 2^53 + 4; at 2^54 the
// spacing is 4, so 2^54 + 2 ties too.
TEST_CASE("exact ties round to even, in the normal and the subnormal range") {
  double x = 0.0;
  CHECK(vesk::nearest_double(9007199254740993u, 0, x));
  CHECK_EQ(as_float(x), as_float(9007199254740992.0));
  CHECK(vesk::nearest_double(9007199254740995u, 0, x));
  CHECK_EQ(as_float(x), as_float(9007199254740996.0));
  // 2^54 + 2 = 18014398509481986 lies halfway: ties with a power of ten.
  CHECK(vesk::nearest_double(1801439850948198600u, -2, x));
  CHECK_EQ(as_float(x), as_float(18014398509481984.0));
  // Far outside the range the results are zero and infinity; the next two give the largest double
  // and the smallest subnormal from 17 and 19 digits.
  CHECK(vesk::nearest_double(1, -400, x));
  CHECK_EQ(as_float(x), as_float(0.0));
  CHECK(vesk::nearest_double(1, 309, x));
  CHECK_EQ(as_float(x), as_float(infinity));
  CHECK(vesk::nearest_double(17976931348623157u, 292, x));
  CHECK_EQ(as_float(x), as_float(std::numeric_limits<double>::max()));
  CHECK(vesk::nearest_double(4940656458412465442u, -342, x));
  CHECK_EQ(as_float(x), as_float(std::numeric_limits<double>::denorm_min()));
  // Either side of the midpoint between the largest subnormal and the
  // smallest normal double, 2.22507385850720113605...e-308.
  CHECK(vesk::nearest_double(2225073858507201136u, -326, x));
  CHECK_EQ(as_float(x), as_float(std::nextafter(std::numeric_limits<double>::min(), 0.0)));
  CHECK(vesk::nearest_double(2225073858507201137u, -326, x));
  CHECK_EQ(as_float(x), as_float(std::numeric_limits<double>::min()));
}

TEST_CASE("the binary exponent of a power of ten") {
  using vesk::detail::largest_power_of_five, vesk::detail::smallest_power_of_five;
  // Each q in the table's range is compared with floor(q * log2 10) worked in long double.
  for (int q = smallest_power_of_five; q <= largest_power_of_five; ++q) {
    const long double exact = static_cast<long double>(q) * std::log2(10.0L);
    const auto expected = static_cast<int>(std::floor(exact));
    CHECK_EQ(vesk::detail::floor_log2_power_of_ten(q), expected);
  }
}

// Texts of many digits next to a rounding boundary: the exact decimal of a
// midpoint between two neighbouring doubles, cut or extended.
std::string exact_midpoint_text(double x) {
  // x and its upper neighbour, both exactly in binary: the midpoint is
  // m * 2^e with an odd m, written out exactly by the C library.
  char buffer[1200];
  // The midpoint's odd numerator gives it a finite decimal expansion; 1100 places hold it, and
  // trailing zeros are cut off.
  const double next = std::nextafter(x, infinity);
  const long double mid = (static_cast<long double>(x) + static_cast<long double>(next)) / 2;
  std::snprintf(buffer, sizeof buffer, "%.1100Lf", mid);
  std::string text = buffer;
  text.erase(text.find_last_not_of('0') + 1);
  return text;
}

// x is an odd 53-bit significand times 2^e, e from -1126 to -27; max is skipped since its upper
// neighbour is infinity.
TEST_CASE("many digits next to rounding boundaries, against the C library") {
  std::mt19937_64 random(99);
  for (int round = 0; round < 4000; ++round) {
    // Doubles from subnormal to large, including ones whose midpoint needs
    // hundreds of digits.
    const double x = std::ldexp(static_cast<double>((random() >> 11) | 1),
                                static_cast<int>(random() % 1100) - 1126);
    if (!std::isfinite(x) || x == std::numeric_limits<double>::max()) continue;
    const std::string mid = exact_midpoint_text(x);
    const std::size_t point = mid.find('.');
    // The exact midpoint, then two texts just above it; the cuts below are just under it.
    std::vector<std::string> texts = {mid, mid + std::string(900, '0') + "1",
                                      mid + "0000000000000000000001"};
    // Each cut keeps that many digits counted from the first nonzero one, but at least one digit
    // after the point.
    for (const std::size_t digits : {17u, 19u, 20u, 21u, 25u, 40u, 100u, 767u, 768u, 800u, 801u}) {
      const std::size_t first = mid.find_first_not_of("0.");
      std::size_t end = first;
      for (std::size_t counted = 0; end < mid.size() && counted < digits; ++end)
        counted += mid[end] != '.';
      if (end < mid.size()) texts.push_back(mid.substr(0, std::max(end, point + 1)));
    }
    for (const std::string& text : texts) {
      CHECK_EQ(convert(text), as_float(strtod_of(text)));
      // The whole parser with a minus must mirror the C library's result, negated.
      CHECK_EQ(parsed("-" + text), as_float(-strtod_of(text)));
    }
  }
}

TEST_CASE("long texts of random digits, against the C library") {
  std::mt19937_64 random(4242);
  for (int round = 0; round < 3000; ++round) {
    // One round in ten allows up to 3000 digits, the others up to 60.
    const std::size_t size = 1 + random() % (round % 10 == 0 ? 3000 : 60);
    std::string digits(size, '0');
    for (char& c : digits) c = static_cast<char>('0' + random() % 10);
    if (round % 3 == 0) {
      // A run of zeros in front: tiny values, down past the subnormals.
      digits.replace(0, std::min<std::size_t>(size, random() % 400), 1 + random() % 400, '0');
    }
    // The point may land at either end, giving texts such as ".123" or "123.".
    const std::size_t point = random() % (digits.size() + 1);
    const std::string text = digits.substr(0, point) + "." + digits.substr(point);
    CHECK_EQ(convert(text), as_float(strtod_of(text)));
    CHECK_EQ(parsed(text), as_float(strtod_of(text)));
    // The filter drops the comma, so "1,0" before the text reads as "10".
    CHECK_EQ(parsed("1,0" + text), as_float(strtod_of("10" + text)));
  }
}

// A poll that stops the work at its `stop_at`-th call and counts calls.
struct CountingPoll {
  // calls counts every poll; the poll asks to stop once calls reaches stop_at, so a stop_at of 0
  // or 1 stops at the first poll.
  int calls = 0;
  int stop_at = 0;
  static bool poll(void* context) noexcept {
    auto& self = *static_cast<CountingPoll*>(context);
    return ++self.calls >= self.stop_at;
  }
};

TEST_CASE("long texts ask the check between slices, and stop when told") {
  constexpr std::size_t slice = vesk::InterruptCheck::interval;
  // Each text spans about five slices, so it must be polled several times.
  const std::string zeros(5 * slice, '0');
  // The last case keeps only "7" from two slices of letters before it and two of commas after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // text, result when never stopped
      {"1" + zeros, none},                                   // an integer beyond 64 bits
      {"-" + zeros + "42", as_int(-42)},                     // a small one behind zeros
      {"0." + zeros + "5", as_float(std::strtod(("0." + zeros + "5").c_str(), nullptr))},
      {"(" + zeros + "1.5)", as_float(-1.5)},
      {"1" + zeros + ".5", as_float(infinity)},
      {"4.5" + zeros + "1", as_float(4.5)},
      {std::string(2 * slice, 'x') + "7 " + std::string(2 * slice, ','), as_int(7)},
  };
  for (const auto& [text, whole] : cases) {
    CountingPoll never_stops{0, 1 << 30};
    vesk::InterruptCheck check(&CountingPoll::poll, &never_stops);
    CHECK_EQ(show(vesk::parse_number_text(text, check)), whole);
    CHECK(!check.stopped());
    // Every pass over the text asks once per slice.
    CHECK(never_stops.calls >= static_cast<int>(text.size() / slice) - 1);
    // Told to stop at the first question, in the filter, or at a later one,
    // in the reading: the work ends there with None and asks no more.
    for (const int stop_at : {1, 5, 8, 11}) {
      CountingPoll stopping{0, stop_at};
      vesk::InterruptCheck stopped(&CountingPoll::poll, &stopping);
      const std::string result = show(vesk::parse_number_text(text, stopped));
      if (stopping.calls >= stop_at) {
        CHECK(stopped.stopped());
        CHECK_EQ(result, none);
        // Once told to stop, the work polls no more, so the count stays exactly at stop_at.
        CHECK_EQ(stopping.calls, stop_at);
      } else {
        CHECK_EQ(result, whole);
      }
    }
  }
}

TEST_CASE("short texts never ask the check") {
  CountingPoll counting{0, 1};
  vesk::InterruptCheck check(&CountingPoll::poll, &counting);
  // Texts shorter than a slice, the empty one included, must not poll at all.
  for (const char* text : {"1234.56", "1,200m", "3.14159265358979323846", "(1)", ""}) {
    vesk::parse_number_text(text, check);
  }
  CHECK_EQ(counting.calls, 0);
  CHECK(!check.stopped());
}

}  // namespace

// Runs every case registered above; the exit status is 1 when any failed.
int main() { return check::run_all(); }
