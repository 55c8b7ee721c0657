/*
 * Classifies and transforms UTF-8 text one code point at a time. code_point_at and
 * code_point_before decode forward and backward, and any malformed byte reads as a one-byte
 * not_a_character, so callers always move on by at least one byte. The class tests take a decoded
 * value: ASCII is answered inline, the rest by binary search over sorted tables. leading_space,
 * trailing_space and strip_space join decoding with is_space, and append_case_folded joins
 * decoding, case_fold and append_utf8.
 */
#include "reading/core/characters.hpp"

#include <algorithm>
#include <iterator>

#include "reading/core/unicode_tables.hpp"

namespace vesk::reading {

// `at` must be below text.size(). Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF are refused at once;
// refusing 0xC0 and 0xC1 removes every two-byte overlong form, so only the three- and four-byte
// overlongs need the later check.
CodePoint code_point_at(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
  } else {
    return {not_a_character, 1};
  }
  // A sequence cut off by the end of the text is one bad byte, so nothing is read past the end.
  if (at + size > text.size()) return {not_a_character, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    // A byte that is not a continuation ends the sequence; only the lead byte is consumed, so that
    // byte is decoded afresh on the next call.
    if ((next & 0xC0) != 0x80) return {not_a_character, 1};
    value = (value << 6) | (next & 0x3F);
  }
  // For example E0 80 80 decodes to 0 and is overlong. Values above 0x10FFFF, which an F4 lead can
  // still reach, and surrogates are refused as well.
  const bool overlong = (size == 3 && value < 0x800) || (size == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {not_a_character, 1};
  }
  return {value, size};
}

// `end` must be at least 1. Steps back over at most three continuation bytes, then decodes forward
// from there. If that sequence does not end exactly at `end` (a stray continuation byte, or a
// shorter or broken sequence), only the last byte is taken, as not_a_character of size 1.
CodePoint code_point_before(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const CodePoint found = code_point_at(text, start);
  if (start + found.size == end) return found;
  return {not_a_character, 1};
}

bool is_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_letter(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // letter_ranges is sorted by first; upper_bound finds the first range that starts past c, so the
  // range before it is the only one that can hold c.
  const auto* found = std::upper_bound(
      std::begin(letter_ranges), std::end(letter_ranges), c,
      [](char32_t value, const LetterRange& range) { return value < range.first; });
  return found != std::begin(letter_ranges) && c <= std::prev(found)->last;
}

int decimal_value(char32_t c) noexcept {
  if (c < 0x80) return c >= U'0' && c <= U'9' ? static_cast<int>(c - U'0') : -1;
  const auto* found =
      std::upper_bound(std::begin(digit_runs), std::end(digit_runs), c,
                       [](char32_t value, const DigitRun& run) { return value < run.first; });
  if (found == std::begin(digit_runs) || c > std::prev(found)->last) return -1;
  // Each run maps its code points to values by subtracting its zero: a c equal to zero + 7 gives
  // 7.
  return static_cast<int>(c - std::prev(found)->zero);
}

bool is_currency_sign(char32_t c) noexcept {
  switch (c) {
    case U'$':
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0x58F:
    case 0x60B:
    case 0x9F2:
    case 0x9F3:
    case 0x9FB:
    case 0xAF1:
    case 0xBF9:
    case 0xE3F:
    case 0x17DB:
    case 0xA838:
    case 0xFDFC:
    case 0xFE69:
    case 0xFF04:
    case 0xFFE0:
    case 0xFFE1:
    case 0xFFE5:
    case 0xFFE6:
      return true;
    default:
      return c >= 0x20A0 && c <= 0x20C0;
  }
}

bool is_unit_character(char32_t c) noexcept {
  switch (c) {
    case U'%':
    case 0x2030:  // ‰
    case 0x2031:  // ‱
    case 0xB0:    // °
    case 0xB5:    // µ
    case 0x2032:  // ′
    case 0x2033:  // ″
    case U'\'':
    case U'"':
    case 0xB2:  // ²
    case 0xB3:  // ³
      return true;
    default:
      return is_letter(c) || is_currency_sign(c);
  }
}

std::size_t leading_space(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    const CodePoint c = code_point_at(text, at);
    if (!is_space(c.value)) break;
    at += c.size;
  }
  return at;
}

std::size_t trailing_space(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const CodePoint c = code_point_before(text, end);
    if (!is_space(c.value)) break;
    end -= c.size;
  }
  return text.size() - end;
}

// The prefix goes first, so an all-space text is already empty when the suffix is measured, and
// that pass then removes nothing.
std::string_view strip_space(std::string_view text) noexcept {
  text.remove_prefix(leading_space(text));
  text.remove_suffix(trailing_space(text));
  return text;
}

// The number of bytes follows the value range, with limits 0x80, 0x800, 0x10000 and 0x110000. For
// example U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    // Any value from 0x110000 up, not_a_character included, is written as the three bytes of
    // U+FFFD.
    out += "\xEF\xBF\xBD";
  }
}

std::size_t case_fold(char32_t c, char32_t (&out)[3]) noexcept {
  if (c < 0x80) {
    out[0] = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    return 1;
  }
  // case_foldings is sorted by code; lower_bound lands on an exact entry or on the next one, and a
  // miss means c folds to itself.
  const auto* found = std::lower_bound(
      std::begin(case_foldings), std::end(case_foldings), c,
      [](const CaseFolding& folding, char32_t value) { return folding.code < value; });
  if (found == std::end(case_foldings) || found->code != c) {
    out[0] = c;
    return 1;
  }
  std::size_t size = 0;
  // A 0 ends a folding shorter than three code points; a full entry has no 0 after it, so the size
  // limit stops the loop.
  while (size < 3 && found->folded[size] != 0) {
    out[size] = found->folded[size];
    ++size;
  }
  return size;
}

void append_case_folded(std::string_view text, std::string& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // ASCII is lowered without decoding, which gives the same result as case_fold's ASCII branch.
    if (byte < 0x80) {  // the common case, a byte at a time
      out.push_back(ascii_lower(text[at]));
      ++at;
      continue;
    }
    const CodePoint c = code_point_at(text, at);
    // c.size is 1 here, so each malformed byte is copied on its own.
    if (c.value == not_a_character) {
      out.append(text.substr(at, c.size));
    } else {
      char32_t folded[3];
      const std::size_t size = case_fold(c.value, folded);
      for (std::size_t k = 0; k < size; ++k) append_utf8(out, folded[k]);
    }
    at += c.size;
  }
}

}  // namespace vesk::reading
