// The characters the reading rules name, one code point at a time over
// UTF-8 text: white space as Python's str.isspace() sees it, letters as
// str.isalpha() sees them, currency signs and the marks of a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::reading {

// A code point and the bytes it takes. Bytes that are no UTF-8 read as one
// byte each, as a code point that belongs to no class below.
struct CodePoint {
  char32_t value;
  std::size_t size;
};

inline constexpr char32_t not_a_character = 0xFFFFFFFF;

CodePoint code_point_at(std::string_view text, std::size_t at) noexcept;
// The code point that ends at byte `end` (exclusive).
CodePoint code_point_before(std::string_view text, std::size_t end) noexcept;

bool is_space(char32_t c) noexcept;
bool is_letter(char32_t c) noexcept;
bool is_currency_sign(char32_t c) noexcept;
// The value of a decimal digit of any script (str.isdecimal()), or -1.
int decimal_value(char32_t c) noexcept;
// Letters, currency signs and % ‰ ‱ ° µ ′ ″ ' " ² ³.
bool is_unit_character(char32_t c) noexcept;

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Appends the UTF-8 bytes of `code` to `out`; a value past U+10FFFF, which
// is no code point, as U+FFFD. Surrogates are written as three bytes, as
// they come (a lone `\ud800` of JSON, a UCS-4 cell of NumPy).
void append_utf8(std::string& out, char32_t code);

// The bytes of white space at the start (or end) of `text`.
std::size_t leading_space(std::string_view text) noexcept;
std::size_t trailing_space(std::string_view text) noexcept;
// `text` without the white space around it (str.strip()).
std::string_view strip_space(std::string_view text) noexcept;

// The case folding of one character, as str.casefold() folds it (full
// folding: "ß" is "ss", "İ" is "i" and U+0307, "ς" is "σ"): one to three
// code points in `out`; returns how many. A character without a folding is
// itself.
std::size_t case_fold(char32_t c, char32_t (&out)[3]) noexcept;

// Appends str.casefold() of the UTF-8 `text` to `out`; bytes that are no
// UTF-8 are copied as they are.
void append_case_folded(std::string_view text, std::string& out);

// Appends the case folding of `c` to `out` when it is ASCII and returns
// true; false for a character whose folding is not ASCII (no such
// character can fold to an English month name or "am"/"pm").
template <class Out>
bool fold_to_ascii(char32_t c, Out& out) {
  if (c < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(c)));
    return true;
  }
  char32_t folded[3];
  const std::size_t size = case_fold(c, folded);
  for (std::size_t k = 0; k < size; ++k) {
    if (folded[k] >= 0x80) return false;
  }
  for (std::size_t k = 0; k < size; ++k) out.push_back(static_cast<char>(folded[k]));
  return true;
}

}  // namespace vesk::reading
