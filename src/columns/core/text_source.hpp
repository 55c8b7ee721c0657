// The texts of a column as its producer laid them out, read in place: an
// Arrow array of strings (utf8, large_utf8, string_view, or a dictionary of
// them) at any offset, a block of fixed-width cells (bytes or UCS-4 code
// points, as NumPy stores str), or views of texts kept alive by the caller.
//
// An Arrow array comes from another library through a plain C struct: its
// format string, buffer count, lengths, offsets, views and indices are taken
// as untrusted. Whatever can be checked from the structs themselves is
// checked before it is followed (InvalidArrow); what cannot be is the
// producer's part: that every buffer is as long as its type and the array's
// offset and length say (validity bits, offsets, views, indices), that a
// data buffer holds the bytes up to the last offset, and that the sizes a
// string view array gives for its data buffers are true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "columns/core/arrow_abi.hpp"

namespace vesk::columns {

// An Arrow array whose structs contradict themselves.
class InvalidArrow : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TextChunk {
  enum class Layout : std::uint8_t { Utf8, LargeUtf8, Utf8View, Dictionary, Fixed8, Fixed32, Views, Null };
  Layout layout = Layout::Null;
  std::size_t length = 0;
  std::size_t offset = 0;                  // Arrow layouts: the first row's index in the buffers
  const std::uint8_t* validity = nullptr;  // Arrow layouts: bit per row, or none
  const void* cells = nullptr;             // offsets, views, indices or fixed cells
  const char* data = nullptr;              // Utf8, LargeUtf8: the bytes of the texts
  std::int64_t data_begin = 0;             // Utf8, LargeUtf8: the offsets of the rows' first
  std::int64_t data_end = 0;               // and last bytes, bounds of every row's offsets
  const char* const* view_data = nullptr;  // Utf8View: the variadic data buffers
  const std::int64_t* view_sizes = nullptr;  // Utf8View: their sizes
  std::size_t view_buffers = 0;
  std::size_t width = 0;                   // Fixed: code units per cell; Dictionary: bytes per index
  bool signed_index = false;               // Dictionary
  std::shared_ptr<const TextChunk> dictionary;  // Dictionary: the values the indices refer to
  const std::uint8_t* present = nullptr;   // Views: 1 where the row holds a text
  // The validity of the struct the array is the field of (a table of one
  // column), by row from struct_offset; none when it has no nulls.
  const std::uint8_t* struct_validity = nullptr;
  std::size_t struct_offset = 0;

  // The text of `row`, or nothing for a null; `scratch` holds a text that
  // had to be converted to UTF-8. Throws InvalidArrow for an offset, view or
  // index that leaves the buffers as the structs describe them.
  std::optional<std::string_view> text(std::size_t row, std::string& scratch) const;
  // Dictionary: the index of `row`'s value in the dictionary, or nothing
  // for a null row. Throws InvalidArrow for an index out of the dictionary.
  std::optional<std::size_t> index(std::size_t row) const;
};

// The chunk an Arrow array of strings describes (format "u", "U", "vu",
// "n", a dictionary of these with integer indices, or a struct of one such
// field); nothing for another type. Throws InvalidArrow for structs that
// contradict themselves.
std::optional<TextChunk> arrow_texts(const ArrowSchema& schema, const ArrowArray& array);

// The Arrow type a schema describes, for a message: its format string, or
// "dictionary<values=..., indices=...>".
std::string arrow_type_name(const ArrowSchema& schema);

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
