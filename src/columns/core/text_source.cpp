/*
 * Turns an Arrow schema and array into a TextChunk that reads each row's text in place, checking
 * the buffers as far as reading needs. texts_of chooses by format: a dictionary goes through
 * dictionary_texts, a struct of one field through struct_texts, and 32-bit offset, 64-bit offset
 * and view strings get their buffer pointers set. Any other format gives nullopt. Nesting stops
 * the descent after one struct field or one dictionary's values. TextChunk::text and index then
 * decode a row on demand, throwing InvalidArrow when an offset, view or index leads outside its
 * buffers.
 */
#include "columns/core/text_source.hpp"

#include <cstring>
#include <limits>

#include "reading/core/characters.hpp"

namespace vesk::columns {

namespace {

// Arrow bitmaps are least significant bit first: index 10 reads bit 2 of byte 1.
bool bit_set(const std::uint8_t* bits, std::size_t index) noexcept {
  return (bits[index / 8] >> (index % 8)) & 1U;
}

template <class Offset>
std::int64_t offset_at(const void* offsets, std::size_t index) noexcept {
  // Widening both offset widths to 64 bits lets the string layouts share one check.
  return static_cast<std::int64_t>(static_cast<const Offset*>(offsets)[index]);
}

// A row's offsets must lie in order between the first row's and the last
// row's, which bound the bytes the data buffer is known to hold.
template <class Offset>
std::string_view offset_text(const TextChunk& chunk, std::size_t index) {
  // The index already includes the chunk's offset; the row's text spans offsets[index] to
  // offsets[index + 1].
  const std::int64_t begin = offset_at<Offset>(chunk.cells, index);
  const std::int64_t end = offset_at<Offset>(chunk.cells, index + 1);
  // data_begin and data_end come from the slice's first and last offsets in texts_of, so each row
  // is bounded by what the data buffer was checked to hold.
  if (begin < chunk.data_begin || end < begin || end > chunk.data_end) {
    throw InvalidArrow("an Arrow string array with offsets out of order");
  }
  // An empty text never touches data, which may be null when every text is empty.
  if (begin == end) return {};
  return {chunk.data + begin, static_cast<std::size_t>(end - begin)};
}

std::string_view view_text(const TextChunk& chunk, std::size_t index) {
  // Each view takes 16 bytes, starting with a 4-byte length.
  const char* view = static_cast<const char*>(chunk.cells) + 16 * index;
  std::int32_t size = 0;
  std::memcpy(&size, view, 4);
  if (size < 0) throw InvalidArrow("an Arrow string view of negative length");
  // Up to 12 bytes sit inline right after the length: a size of 5 reads bytes 4 to 8 of the view.
  if (size <= 12) return {view + 4, static_cast<std::size_t>(size)};
  // A longer text names its data buffer at bytes 8 to 12 and its offset at bytes 12 to 16; the
  // prefix at bytes 4 to 8 goes unread.
  std::int32_t buffer = 0;
  std::int32_t offset = 0;
  std::memcpy(&buffer, view + 8, 4);
  std::memcpy(&offset, view + 12, 4);
  // The sum is taken in 64 bits so a large offset plus size cannot wrap, and is compared with that
  // buffer's size from view_sizes.
  if (buffer < 0 || static_cast<std::size_t>(buffer) >= chunk.view_buffers || offset < 0 ||
      static_cast<std::int64_t>(offset) + size > chunk.view_sizes[buffer] || chunk.view_data[buffer] == nullptr) {
    throw InvalidArrow("an Arrow string view outside its buffers");
  }
  return {chunk.view_data[buffer] + offset, static_cast<std::size_t>(size)};
}

// Reads the buffer count and buffers of an array: `count` buffers exactly,
// or at least `count` when `at_least`.
const void* const* buffers_of(const ArrowArray& array, std::int64_t count, bool at_least, const char* what) {
  // Fixed layouts need an exact count; string views pass at_least because they carry any number of
  // data buffers.
  if (array.n_buffers < count || (!at_least && array.n_buffers != count)) {
    throw InvalidArrow(std::string("an Arrow ") + what + " array with " + std::to_string(array.n_buffers) +
                       " buffers");
  }
  if (array.buffers == nullptr) throw InvalidArrow(std::string("an Arrow ") + what + " array without buffers");
  return array.buffers;
}

// The width in bytes of an index type, and whether it is signed; 0 for a
// format that is no integer.
std::size_t index_width(std::string_view format, bool& is_signed) noexcept {
  // Integer formats are single letters, lower case signed and upper case unsigned: "s" is a signed
  // 2-byte index, "L" an unsigned 8-byte one.
  if (format.size() != 1) return 0;
  is_signed = format[0] == 'c' || format[0] == 's' || format[0] == 'i' || format[0] == 'l';
  switch (format[0]) {
    case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': return 4;
    case 'l': case 'L': return 8;
    default: return 0;
  }
}

// Where an array sits: a struct's field or a dictionary's values are read
// as texts, but no deeper.
struct Nesting {
  bool in_struct = false;
  bool in_dictionary = false;
};

std::optional<TextChunk> texts_of(const ArrowSchema& schema, const ArrowArray& array, Nesting nesting);

std::optional<TextChunk> dictionary_texts(const ArrowSchema& schema, const ArrowArray& array, TextChunk chunk,
                                          Nesting nesting) {
  // Here the array's own format names the index type, since the values' type lives in
  // schema.dictionary.
  if (index_width(schema.format, chunk.signed_index) == 0 || nesting.in_dictionary) {
    return std::nullopt;  // indices that are no integers, or a dictionary of dictionaries
  }
  const void* const* buffers = buffers_of(array, 2, false, "dictionary");
  if (array.dictionary == nullptr) throw InvalidArrow("an Arrow dictionary array without its dictionary");
  // The values are read with in_dictionary set, so a dictionary among them is refused, while the
  // struct flag carries through.
  std::optional<TextChunk> values = texts_of(*schema.dictionary, *array.dictionary, {nesting.in_struct, true});
  // When the values are no texts, the whole column is not read as texts.
  if (!values) return std::nullopt;
  chunk.layout = TextChunk::Layout::Dictionary;
  chunk.width = index_width(schema.format, chunk.signed_index);
  chunk.cells = buffers[1];
  // A null_count of 0 lets the bitmap be ignored; any other count uses buffers[0], and a null
  // buffer there leaves every row valid.
  if (array.null_count != 0) chunk.validity = static_cast<const std::uint8_t*>(buffers[0]);
  chunk.dictionary = std::make_shared<const TextChunk>(std::move(*values));
  // With no rows, a missing index buffer is accepted.
  if (chunk.length > 0 && chunk.cells == nullptr) throw InvalidArrow("an Arrow dictionary array without indices");
  return chunk;
}

std::optional<TextChunk> struct_texts(const ArrowSchema& schema, const ArrowArray& array, Nesting nesting) {
  // Only a struct with exactly one field, not itself inside a struct or dictionary, is read as
  // texts.
  if (schema.n_children != 1 || nesting.in_struct || nesting.in_dictionary) return std::nullopt;
  if (array.n_children != 1 || schema.children == nullptr || schema.children[0] == nullptr ||
      array.children == nullptr || array.children[0] == nullptr) {
    throw InvalidArrow("an Arrow struct array whose children differ from its schema's");
  }
  const ArrowArray& field = *array.children[0];
  std::optional<TextChunk> child = texts_of(*schema.children[0], field, {true, false});
  if (!child) return std::nullopt;
  // The field must cover the struct's slice: with a field of length 10 and a struct offset of 3,
  // at most 7 rows fit.
  if (field.length - array.offset < array.length) {
    throw InvalidArrow("an Arrow struct array longer than its field");
  }
  // The offsets add up: field offset 2 and struct offset 3 make row 0 read the field's element 5.
  child->offset += static_cast<std::size_t>(array.offset);
  child->length = static_cast<std::size_t>(array.length);
  if (array.null_count != 0) {
    child->struct_validity = static_cast<const std::uint8_t*>(buffers_of(array, 1, false, "struct")[0]);
    // The struct's bitmap is indexed by the struct's own offset, apart from the field's.
    child->struct_offset = static_cast<std::size_t>(array.offset);
  }
  return child;
}

std::optional<TextChunk> texts_of(const ArrowSchema& schema, const ArrowArray& array, Nesting nesting) {
  if (schema.format == nullptr) return std::nullopt;
  const std::string_view format = schema.format;
  // Rejecting an offset plus length beyond int64 keeps later sums such as offset + length from
  // overflowing.
  if (array.length < 0 || array.offset < 0 || array.length > std::numeric_limits<std::int64_t>::max() - array.offset) {
    throw InvalidArrow("an Arrow array of negative length");
  }
  TextChunk chunk;
  chunk.length = static_cast<std::size_t>(array.length);
  chunk.offset = static_cast<std::size_t>(array.offset);
  // A dictionary is checked before the format, because the format then names the index type.
  if (schema.dictionary != nullptr) return dictionary_texts(schema, array, std::move(chunk), nesting);
  if (format == "+s") return struct_texts(schema, array, nesting);
  // A null-type array needs no buffers; the chunk carries only its length and offset.
  if (format == "n") return chunk;
  const void* const* buffers = nullptr;
  if (format == "u" || format == "U") {
    buffers = buffers_of(array, 3, false, "string");
    chunk.layout = format == "u" ? TextChunk::Layout::Utf8 : TextChunk::Layout::LargeUtf8;
    chunk.cells = buffers[1];
    chunk.data = static_cast<const char*>(buffers[2]);
    if (chunk.length > 0) {
      if (chunk.cells == nullptr) throw InvalidArrow("an Arrow string array without offsets");
      const auto at = format == "u" ? &offset_at<std::int32_t> : &offset_at<std::int64_t>;
      // The offsets of the slice's first row and one past its last bound the bytes its rows may
      // use.
      chunk.data_begin = at(chunk.cells, chunk.offset);
      chunk.data_end = at(chunk.cells, chunk.offset + chunk.length);
      if (chunk.data_begin < 0 || chunk.data_end < chunk.data_begin) {
        throw InvalidArrow("an Arrow string array with offsets out of order");
      }
      // Data may be missing only when every text in the slice is empty.
      if (chunk.data == nullptr && chunk.data_end > chunk.data_begin) {
        throw InvalidArrow("an Arrow string array without its data");
      }
    }
  } else if (format == "vu") {
    buffers = buffers_of(array, 3, true, "string view");
    chunk.layout = TextChunk::Layout::Utf8View;
    chunk.cells = buffers[1];
    // The data buffers lie between the views and the last buffer, which holds their sizes: with 5
    // buffers, data sits at indices 2 and 3 and sizes at 4.
    chunk.view_data = reinterpret_cast<const char* const*>(buffers + 2);
    chunk.view_buffers = static_cast<std::size_t>(array.n_buffers - 3);
    chunk.view_sizes = static_cast<const std::int64_t*>(buffers[array.n_buffers - 1]);
    if (chunk.view_buffers > 0 && chunk.view_sizes == nullptr) {
      throw InvalidArrow("an Arrow string view array without the sizes of its buffers");
    }
    if (chunk.length > 0 && chunk.cells == nullptr) throw InvalidArrow("an Arrow string view array without views");
  } else {
    return std::nullopt;
  }
  if (array.null_count != 0) chunk.validity = static_cast<const std::uint8_t*>(buffers[0]);
  return chunk;
}

std::string format_of(const ArrowSchema* schema) {
  // An empty text for a missing schema or format keeps type names buildable.
  return schema != nullptr && schema->format != nullptr ? schema->format : "";
}

}  // namespace

std::optional<std::size_t> TextChunk::index(std::size_t row) const {
  // The struct's bitmap is checked first at its own offset, then the array's at the combined
  // offset.
  if (struct_validity != nullptr && !bit_set(struct_validity, struct_offset + row)) return std::nullopt;
  const std::size_t at = offset + row;
  if (validity != nullptr && !bit_set(validity, at)) return std::nullopt;
  std::int64_t value = 0;
  // memcpy reads each index whatever the buffer's alignment.
  const auto* bytes = static_cast<const std::uint8_t*>(cells) + width * at;
  switch (width) {
    case 1:
      value = signed_index ? static_cast<std::int8_t>(bytes[0]) : bytes[0];
      break;
    case 2: {
      std::uint16_t raw = 0;
      std::memcpy(&raw, bytes, 2);
      value = signed_index ? static_cast<std::int16_t>(raw) : raw;
      break;
    }
    case 4: {
      std::uint32_t raw = 0;
      std::memcpy(&raw, bytes, 4);
      value = signed_index ? static_cast<std::int32_t>(raw) : raw;
      break;
    }
    default: {
      std::uint64_t raw = 0;
      std::memcpy(&raw, bytes, 8);
      // An unsigned 8-byte index beyond the int64 range becomes -1, so the one range check below
      // rejects it.
      if (!signed_index && raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        value = -1;
      } else {
        value = static_cast<std::int64_t>(raw);
      }
    }
  }
  // Every index is checked against the dictionary's length, so a bad one throws instead of reading
  // outside.
  if (value < 0 || static_cast<std::uint64_t>(value) >= dictionary->length) {
    throw InvalidArrow("an Arrow dictionary index outside its dictionary");
  }
  return static_cast<std::size_t>(value);
}

std::optional<std::string_view> TextChunk::text(std::size_t row, std::string& scratch) const {
  switch (layout) {
    case Layout::Null:
      return std::nullopt;
    case Layout::Views:
      if (present[row] == 0) return std::nullopt;
      return static_cast<const std::string_view*>(cells)[row];
    case Layout::Fixed8: {
      // Trailing NUL padding is trimmed: a width of 8 holding "abc" and five NULs gives "abc".
      const char* cell = static_cast<const char*>(cells) + width * row;
      std::size_t size = width;
      while (size > 0 && cell[size - 1] == '\0') --size;
      return std::string_view(cell, size);
    }
    case Layout::Fixed32: {
      const auto* cell = static_cast<const std::uint32_t*>(cells) + width * row;
      std::size_t size = width;
      while (size > 0 && cell[size - 1] == 0) --size;
      // The code points are encoded as UTF-8 into scratch, so the returned view lasts only until
      // scratch is next reused.
      scratch.clear();
      for (std::size_t i = 0; i < size; ++i) reading::append_utf8(scratch, cell[i]);
      return std::string_view(scratch);
    }
    default:
      break;
  }
  // A dictionary row resolves its index, then reads that entry's text from the values chunk with
  // the same scratch.
  if (layout == Layout::Dictionary) {
    const std::optional<std::size_t> at = index(row);
    if (!at) return std::nullopt;
    return dictionary->text(*at, scratch);
  }
  if (struct_validity != nullptr && !bit_set(struct_validity, struct_offset + row)) return std::nullopt;
  const std::size_t at = offset + row;
  if (validity != nullptr && !bit_set(validity, at)) return std::nullopt;
  switch (layout) {
    case Layout::Utf8:
      return offset_text<std::int32_t>(*this, at);
    case Layout::LargeUtf8:
      return offset_text<std::int64_t>(*this, at);
    default:
      // The only layout left here is string views.
      return view_text(*this, at);
  }
}

std::optional<TextChunk> arrow_texts(const ArrowSchema& schema, const ArrowArray& array) {
  return texts_of(schema, array, {});
}

std::string arrow_type_name(const ArrowSchema& schema) {
  if (schema.dictionary != nullptr) {
    // Indices "i" over values "u" name themselves "dictionary<values=u, indices=i>".
    return "dictionary<values=" + arrow_type_name(*schema.dictionary) + ", indices=" + format_of(&schema) + ">";
  }
  if (format_of(&schema) == "+s" && schema.n_children == 1 && schema.children != nullptr &&
      schema.children[0] != nullptr) {
    return "struct<" + arrow_type_name(*schema.children[0]) + ">";
  }
  return format_of(&schema);
}

}  // namespace vesk::columns
