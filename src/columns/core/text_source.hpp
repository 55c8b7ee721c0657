// The texts of a column as its producer laid them out, read in place: an
// Arrow array of strings (utf8, large_utf8, string_view) at any offset, a
// block of fixed-width cells (bytes or UCS-4 code points, as NumPy stores
// str), or views of texts kept alive by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columns/core/arrow_abi.hpp"

namespace vesk::columns {

struct TextChunk {
  enum class Layout : std::uint8_t { Utf8, LargeUtf8, Utf8View, Fixed8, Fixed32, Views, Null };
  Layout layout = Layout::Null;
  std::size_t length = 0;
  std::size_t offset = 0;                  // Arrow layouts: the first row's index in the buffers
  const std::uint8_t* validity = nullptr;  // Arrow layouts: bit per row, or none
  const void* cells = nullptr;             // offsets, views or fixed cells
  const char* data = nullptr;              // Utf8, LargeUtf8: the bytes of the texts
  const char* const* view_data = nullptr;  // Utf8View: the variadic data buffers
  std::size_t view_buffers = 0;
  std::size_t width = 0;                   // Fixed: code units per cell
  const std::uint8_t* present = nullptr;   // Views: 1 where the row holds a text

  // The text of `row`, or nothing for a null; `scratch` holds a text that
  // had to be converted to UTF-8. Throws for offsets that leave the buffers
  // as the producer described them inconsistent.
  std::optional<std::string_view> text(std::size_t row, std::string& scratch) const;
};

// The chunk an Arrow array of strings describes (format "u", "U", "vu" or
// "n"); nothing for another type.
std::optional<TextChunk> arrow_texts(const ArrowSchema& schema, const ArrowArray& array);

// A column made of chunks, in order.
struct TextSource {
  std::vector<TextChunk> chunks;
  std::size_t length() const noexcept {
    std::size_t total = 0;
    for (const TextChunk& chunk : chunks) total += chunk.length;
    return total;
  }
};

}  // namespace vesk::columns
