/*
 * Turns byte offsets into line positions by searching for "\n", and checks the lines around a
 * fault for a backslash before a quote.
 */
#include "records/core/input_fault.hpp"

#include <algorithm>
#include <cstring>

namespace vesk::records {

std::size_t line_of(std::string_view text, std::size_t offset) noexcept {
  const char* p = text.data();
  const char* const end = p + std::min(offset, text.size());
  std::size_t line = 1;
  while (p != end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (found == nullptr) break;
    ++line;
    p = static_cast<const char*>(found) + 1;
  }
  return line;
}

std::size_t line_start(std::string_view text, std::size_t offset) noexcept {
  // The byte at offset is left out, so a "\n" belongs to the line it ends: in "ab\ncd", offset 2
  // gives 0 and offset 3 gives 3.
  const std::size_t before = text.substr(0, std::min(offset, text.size())).rfind('\n');
  return before == std::string_view::npos ? 0 : before + 1;
}

bool backslash_quote_before(std::string_view text, const InputFault& fault) noexcept {
  const std::size_t line_end = text.find('\n', std::min(fault.at, text.size()));
  const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end + 1;
  // Clamping begin to end keeps end - begin from wrapping when the record offset lies past the
  // fault's line.
  const std::size_t begin = std::min(fault.record, end);
  return text.substr(begin, end - begin).find("\\\"") != std::string_view::npos;
}

}  // namespace vesk::records
