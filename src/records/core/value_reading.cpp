#include "records/core/value_reading.hpp"

#include <array>
#include <cstddef>

#include "numparse/core/number_filter.hpp"

namespace vesk::records {

namespace {

// The UTF-8 length of the white-space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F)) return 1;
  if (text.size() >= 2 && c == 0xC2) {
    const auto d = static_cast<unsigned char>(text[1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (text.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  const auto b2 = static_cast<unsigned char>(text[2]);
  if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  if (c == 0xE2) {
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  return 0;
}

// The UTF-8 length of the white-space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view last = text.substr(text.size() - length);
    if ((static_cast<unsigned char>(last[0]) & 0xC0) == 0x80) continue;  // inside a character
    return leading_space(last) == length ? length : 0;
  }
  return 0;
}

bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_placeholder(std::string_view text) noexcept {
  // No placeholder is longer than four characters once trimmed.
  if (text.size() > 4 && leading_space(text) == 0 && trailing_space(text) == 0) return false;
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  // No other character folds to one of these ASCII letters.
  for (const std::string_view placeholder : {"", "n/a", "na", "null", "none", "-"}) {
    if (equals_folded(text, placeholder)) return true;
  }
  return false;
}

ParsedNumber read_number(std::string_view text) {
  if (text.empty()) return ParsedNumber::None();
  const KeptText kept(text);
  if (kept.empty()) return ParsedNumber::None();
  return convert_number(kept.text(), kept.has_point());
}

}  // namespace vesk::records
