#include "reading/core/missing.hpp"

#include "reading/core/characters.hpp"

namespace vesk::reading {

namespace {

bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_placeholder(std::string_view text) noexcept {
  // No placeholder is longer than four characters once trimmed.
  if (text.size() > 4 && leading_space(text.substr(0, 3)) == 0 &&
      trailing_space(text.substr(text.size() - 3)) == 0) {
    return false;
  }
  text = strip_space(text);
  // No other character folds to one of these ASCII letters.
  for (const std::string_view placeholder : {"", "n/a", "na", "null", "none", "-"}) {
    if (equals_folded(text, placeholder)) return true;
  }
  return false;
}

}  // namespace vesk::reading
