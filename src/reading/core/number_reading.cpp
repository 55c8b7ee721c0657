/*
 * Reads a number as people write it. read_number strips white space, then takes in order an
 * opening parenthesis, a sign, a currency (letters with a currency sign, as in US$, or a code such
 * as USD), a second sign and parenthesis, and digits grouped in threes, in the lakh grouping or
 * ungrouped. After them come a fraction, an exponent, a closing parenthesis, a unit and a last
 * closing parenthesis. The whole text must be taken; then the parts are checked together, and a
 * unit must pass is_unit, which rejects month names and am/pm so that 5 Jan or 10 pm is no number.
 * Integers go through integer_of_digits, anything with a fraction or exponent through
 * read_scaled_decimal.
 */
#include "reading/core/number_reading.hpp"

#include <array>
#include <optional>
#include <string>
#include <limits>

#include "numparse/core/convert.hpp"
#include "numparse/core/digits.hpp"
#include "reading/core/characters.hpp"

namespace vesk::reading {

namespace {

// Integers with more significant digits than this are read as the nearest double.
constexpr std::size_t max_integer_digits = 19;

// Rs is the only entry of two letters and, in read_number, the only code a full stop may follow.
constexpr std::array<std::string_view, 25> currency_codes = {
    "AUD", "BRL", "CAD", "CHF", "CNY", "CZK", "DKK", "EUR", "GBP", "HKD", "INR", "JPY", "KRW",
    "MXN", "NOK", "NZD", "PLN", "RMB", "RUB", "SEK", "SGD", "TRY", "USD", "ZAR", "Rs"};

constexpr std::array<std::string_view, 24> month_words = {
    "jan", "january", "feb",  "february", "mar", "march",     "apr", "april",
    "may", "jun",     "june", "jul",      "july", "aug",      "august", "sep",
    "sept", "september", "oct", "october", "nov", "november", "dec", "december"};

bool is_time_word(std::string_view word) { return word == "am" || word == "pm"; }

bool is_month_word(std::string_view word) {
  if (word.size() < 3 || word.size() > 9) return false;  // most units (mi, kg, km) end here
  for (const std::string_view month : month_words) {
    if (word == month) return true;
  }
  return false;
}

// Space, slash, full stop and U+00B7 join the words of a unit, as in km/h or sq ft.
bool is_joiner(char32_t c) { return c == U' ' || c == U'/' || c == U'.' || c == 0xB7; }

// A word of a unit, case-folded as far as it can be an English word.
class Word {
 public:
  // Once a code point cannot be folded, or the word would pass nine letters, the word is marked
  // unfoldable until clear; it then counts as neither a month nor a time word, since none is
  // longer than nine letters.
  void add(char32_t c) {
    if (!foldable_) return;
    Letters folded;
    if (!fold_to_ascii(c, folded) || size_ + folded.size > capacity) {
      foldable_ = false;
      return;
    }
    for (std::size_t i = 0; i < folded.size; ++i) letters_[size_++] = folded.letters[i];
  }
  void clear() {
    size_ = 0;
    foldable_ = true;
  }
  bool is_time() const { return foldable_ && is_time_word(view()); }
  bool is_month_or_time() const { return foldable_ && (is_month_word(view()) || is_time_word(view())); }

 private:
  struct Letters {
    char letters[4];
    std::size_t size = 0;
    void push_back(char c) { letters[size++] = c; }
  };
  static constexpr std::size_t capacity = 9;
  std::string_view view() const { return {letters_, size_}; }
  char letters_[capacity] = {};
  std::size_t size_ = 0;
  bool foldable_ = true;
};

// A sign: "-", "+" or U+2212. Returns its size in bytes, 0 for none.
std::size_t sign_at(std::string_view text, std::size_t at, bool& minus) {
  if (at >= text.size()) return 0;
  if (text[at] == '-' || text[at] == '+') {
    minus = text[at] == '-';
    return 1;
  }
  if (text.substr(at, 3) == "\xE2\x88\x92") {
    minus = true;
    return 3;
  }
  return 0;
}

// The size of a thousands separator at `at`: , ' U+2019 space U+00A0
// U+2009 U+202F _; 0 for none.
std::size_t separator_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const char c = text[at];
  // The ASCII separators are tested before decoding, so the common case needs no code point.
  if (c == ',' || c == '\'' || c == ' ' || c == '_') return 1;
  const CodePoint code = code_point_at(text, at);
  switch (code.value) {
    case 0x2019:
    case 0xA0:
    case 0x2009:
    case 0x202F:
      return code.size;
    default:
      return 0;
  }
}

std::size_t digits_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  return end - at;
}

bool digit_at(std::string_view text, std::size_t at) {
  return at < text.size() && is_ascii_digit(text[at]);
}

// The size of a currency sign at `at`, or 0.
std::size_t currency_sign_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const CodePoint code = code_point_at(text, at);
  return is_currency_sign(code.value) ? code.size : 0;
}

std::size_t space_run_at(std::string_view text, std::size_t at) {
  return leading_space(text.substr(at));
}

// An exponent's digits as a number, saturated far beyond any double's range.
std::int64_t exponent_value(std::string_view digits, bool negative) {
  // Capped at 2^52 so multiplying by ten never overflows, while a very long exponent still lies
  // far outside any double's range.
  constexpr std::int64_t cap = std::int64_t{1} << 52;
  std::int64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
    if (value > cap) {
      value = cap;
      break;
    }
  }
  return negative ? -value : value;
}

}  // namespace

Number integer_of_digits(std::string_view digits, bool negative) noexcept {
  // Leading zeros are dropped first, so 00000000000000000000001 counts as one digit; when
  // first_nonzero_digit finds no nonzero digit, the value is the integer 0.
  const std::size_t first = first_nonzero_digit(digits);
  if (first == std::string_view::npos) return Number::of_int(0);
  digits.remove_prefix(first);
  // With at most 19 digits the value is below 10^19, which is under 2^64, so the loop below cannot
  // overflow.
  if (digits.size() > max_integer_digits) {
    const double magnitude = read_scaled_decimal(digits, {}, 0);
    return Number::of_float(negative ? -magnitude : magnitude);
  }
  std::uint64_t magnitude = 0;
  for (const char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
  // Negative values reach one further: 9223372036854775808 with a minus becomes the smallest int64
  // through two's complement.
  if (negative && magnitude <= max_positive + 1) {
    return Number::of_int(static_cast<std::int64_t>(~magnitude + 1));
  }
  if (!negative && magnitude <= max_positive) return Number::of_int(static_cast<std::int64_t>(magnitude));
  // Beyond 64 bits: below 2^64, where doubles lie 2048 apart at most.
  const auto rounded = static_cast<double>(magnitude);
  const auto near = static_cast<std::uint64_t>(rounded);
  // Between 2^63 and 10^19 doubles lie 2048 apart, so the exact value is within 1024 of rounded
  // and the difference fits in int32; it is kept alongside the double.
  const std::int32_t residue = magnitude >= near ? static_cast<std::int32_t>(magnitude - near)
                                                 : -static_cast<std::int32_t>(near - magnitude);
  return negative ? Number::of_wide(-rounded, -residue) : Number::of_wide(rounded, residue);
}

namespace {

// A unit of one word of ASCII letters and the ASCII marks (kg, mi, %,
// USD), the commonest: no month name and no am/pm.
std::optional<bool> is_ascii_word_unit(std::string_view text) {
  constexpr std::size_t longest_word = 9;  // september
  char lower[longest_word];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Any other character gives nullopt, and is_unit then reads the text code point by code point.
    if (!is_ascii_letter(c) && c != '%' && c != '\'' && c != '"') return std::nullopt;
    if (i < longest_word) lower[i] = ascii_lower(c);
  }
  // Only the first nine letters are lowered; a longer word can be no month or time word and is a
  // unit at once.
  if (text.size() > longest_word) return true;
  const std::string_view word(lower, text.size());
  return !is_month_word(word) && !is_time_word(word);
}

}  // namespace

bool is_unit(std::string_view text) noexcept {
  if (text.empty()) return false;
  if (const std::optional<bool> simple = is_ascii_word_unit(text)) return *simple;
  const CodePoint first = code_point_at(text, 0);
  // The first code point must be a unit character, so a unit never starts with a joiner.
  if (!is_unit_character(first.value)) return false;
  bool joined = false;
  for (std::size_t at = first.size; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    at += c.size;
    if (is_unit_character(c.value)) {
      joined = false;
    } else if (is_joiner(c.value) && !joined) {
      joined = true;
      // ". " reads as one joiner (sq. ft).
      if (c.value == U'.' && at < text.size() && text[at] == ' ') ++at;
    } else {
      return false;
    }
  }
  // A unit may end in a joiner only when it is a full stop, as in ft. or sq. ft.
  if (joined && text.back() != '.') return false;
  // The words between joiners, case-folded: no month name, no am/pm. No
  // such word is longer than nine letters, so longer words are not kept.
  Word word;
  // all_words gathers the letters of every word across joiners, so a.m. and p m, whose words are
  // single letters, are still caught as am and pm.
  Word all_words;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    at += c.size;
    if (is_joiner(c.value)) {
      if (word.is_month_or_time()) return false;
      word.clear();
      continue;
    }
    word.add(c.value);
    all_words.add(c.value);
  }
  if (word.is_month_or_time()) return false;
  return !all_words.is_time();
}

Number read_number(std::string_view text) noexcept {
  text = strip_space(text);
  // A text of plain ASCII digits skips all the parsing below.
  if (!text.empty() && all_ascii_digits(text)) return integer_of_digits(text, false);
  const std::size_t n = text.size();
  std::size_t p = 0;
  const auto at = [&](char c) { return p < n && text[p] == c; };

  // A parenthesis may open before or after the sign and currency; the counts are checked at the
  // end, so (5) is negative and -(5) is None.
  const bool open = at('(');
  if (open) ++p;
  bool sign_minus = false;
  const std::size_t sign = sign_at(text, p, sign_minus);
  p += sign;

  // A currency: up to three letters and a currency sign (US$), or a code of
  // two or three letters, the first a capital, and an optional full stop.
  std::string_view currency;
  bool currency_is_code = false;
  {
    // Letters are counted up to four, so a word of four or more letters is neither a currency
    // prefix nor a code.
    std::size_t letters = 0;
    while (letters < 4 && p + letters < n && is_ascii_letter(text[p + letters])) ++letters;
    if (letters <= 3) {
      if (const std::size_t sign_size = currency_sign_at(text, p + letters)) {
        currency = text.substr(p, letters + sign_size);
      }
    }
    // A code needs a capital first letter: USD 5 and Rs. 5 fit here, while usd 5 finds no digits
    // and is None.
    if (currency.empty() && letters >= 2 && letters <= 3 && text[p] >= 'A' && text[p] <= 'Z') {
      const bool stop = p + letters < n && text[p + letters] == '.';
      currency = text.substr(p, letters + (stop ? 1 : 0));
      currency_is_code = true;
    }
    if (!currency.empty()) {
      p += currency.size();
      // White space may separate the currency from the number.
      p += space_run_at(text, p);
    }
  }
  bool after_minus = false;
  const std::size_t sign_after = sign_at(text, p, after_minus);
  p += sign_after;
  const bool open_after = at('(');
  if (open_after) ++p;

  // The digits: grouped in threes, in the lakh grouping, or plain; or a
  // bare fraction.
  const std::size_t integer_start = p;
  bool separated = false;
  std::string_view separator;
  const std::size_t run = digits_at(text, p);
  // One to three digits, then a separator and at least three digits; the same separator must
  // repeat. 1,234,567 takes 1, then ,234 and ,567. In 1,2345 only 234 is taken, the 5 is left
  // over, and the text is None.
  if (run >= 1 && run <= 3) {
    const std::size_t sep = separator_at(text, p + run);
    if (sep != 0 && digits_at(text, p + run + sep) >= 3) {
      separator = text.substr(p + run, sep);
      p += run + sep + 3;
      while (text.substr(p, sep) == separator && digits_at(text, p + sep) >= 3) p += sep + 3;
      separated = true;
    }
  }
  // Lakh grouping, tried when threes did not fit. For 12,34,567: ,34 has no third digit, so pairs
  // becomes 1; then ,56 is followed by 7, and p moves past 567.
  if (!separated && run >= 1 && run <= 2 && p + run < n && text[p + run] == ',') {
    // d{1,2} (,dd)+ ,ddd
    std::size_t q = p + run;
    std::size_t pairs = 0;
    while (q + 2 < n && text[q] == ',' && is_ascii_digit(text[q + 1]) &&
           is_ascii_digit(text[q + 2])) {
      if (digit_at(text, q + 3)) {
        if (pairs > 0) {
          p = q + 4;
          separated = true;
          separator = ",";
        }
        break;
      }
      ++pairs;
      q += 3;
    }
  }
  if (!separated) p += run;
  const std::string_view integer = text.substr(integer_start, p - integer_start);
  std::string_view fraction;
  bool has_fraction = false;
  // 5. and .5 both have a fraction; a lone full stop does not.
  if (at('.') && (run > 0 || digit_at(text, p + 1))) {
    ++p;
    const std::size_t digits = digits_at(text, p);
    fraction = text.substr(p, digits);
    p += digits;
    has_fraction = true;
  }
  if (integer.empty() && !has_fraction) return Number::none();

  std::string_view exponent;
  bool exponent_minus = false;
  bool has_exponent = false;
  // An e with no digits after it is no exponent and is left to be read as the unit.
  if (at('e') || at('E')) {
    std::size_t q = p + 1;
    if (q < n && (text[q] == '+' || text[q] == '-')) {
      exponent_minus = text[q] == '-';
      ++q;
    }
    const std::size_t digits = digits_at(text, q);
    if (digits > 0) {
      exponent = text.substr(q, digits);
      has_exponent = true;
      p = q + digits;
    }
  }
  const bool close = at(')');
  if (close) ++p;
  std::string_view unit;
  {
    const std::size_t space = space_run_at(text, p);
    const std::size_t q = p + space;
    // The unit runs up to the next digit or parenthesis; its words are checked later by is_unit.
    if (q < n && !is_ascii_digit(text[q]) && text[q] != '(' && text[q] != ')') {
      std::size_t end = q;
      while (end < n && !is_ascii_digit(text[end]) && text[end] != '(' && text[end] != ')') ++end;
      unit = text.substr(q, end - q);
      p = end;
    }
  }
  const bool close_after = at(')');
  if (close_after) ++p;
  // Any text left over makes the whole text None.
  if (p != n) return Number::none();

  if (currency_is_code) {
    std::string_view code = currency;
    if (code.ends_with('.')) code.remove_suffix(1);
    bool known = false;
    for (const std::string_view listed : currency_codes) known |= code == listed;
    // The code must be listed, and a full stop may follow it only for Rs.
    if (!known || (code != currency && code != "Rs")) return Number::none();
  }
  const int opens = (open ? 1 : 0) + (open_after ? 1 : 0);
  const int closes = (close ? 1 : 0) + (close_after ? 1 : 0);
  // Two signs, as in -USD -5, are None; so are unbalanced parentheses, two pairs, or a pair
  // together with a sign.
  if (sign != 0 && sign_after != 0) return Number::none();
  const bool has_sign = sign != 0 || sign_after != 0;
  const bool minus = sign != 0 ? sign_minus : after_minus;
  if (opens != closes || opens > 1 || (opens != 0 && has_sign)) return Number::none();
  if (!unit.empty() && !is_unit(unit)) return Number::none();
  if (separated && has_exponent) return Number::none();  // no exponent after thousands separators

  const bool negative = opens != 0 || minus;
  std::string plain;
  std::string_view digits = integer;
  if (separated) {
    plain.reserve(integer.size());
    // Each separator is skipped by its byte size, since U+2009 and the others take several bytes.
    for (std::size_t i = 0; i < integer.size();) {
      if (is_ascii_digit(integer[i])) {
        plain.push_back(integer[i]);
        ++i;
      } else {
        i += separator.size();
      }
    }
    digits = plain;
  }
  // Integers stay exact where they fit. A fraction or exponent gives a double, and the sign is
  // applied afterwards, so -0.0 keeps its sign.
  if (!has_fraction && !has_exponent) return integer_of_digits(digits, negative);
  const double magnitude =
      read_scaled_decimal(digits, fraction, has_exponent ? exponent_value(exponent, exponent_minus) : 0);
  return Number::of_float(negative ? -magnitude : magnitude);
}

void with_decimal_point(std::string_view text, std::string& out) {
  // Swaps , and . so 1.234,5 becomes 1,234.5; every other byte is copied unchanged.
  out.assign(text);
  for (char& c : out) {
    if (c == ',') c = '.';
    else if (c == '.') c = ',';
  }
}

}  // namespace vesk::reading
