#include "columns/core/text_source.hpp"

#include <cstring>
#include <stdexcept>

namespace vesk::columns {

namespace {

bool bit_set(const std::uint8_t* bits, std::size_t index) noexcept {
  return (bits[index / 8] >> (index % 8)) & 1U;
}

void append_utf8(std::string& out, std::uint32_t code) {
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
    out += "\xEF\xBF\xBD";  // no code point: read as a character that is nothing
  }
}

template <class Offset>
std::string_view offset_text(const TextChunk& chunk, std::size_t index) {
  const auto* offsets = static_cast<const Offset*>(chunk.cells);
  const Offset begin = offsets[index];
  const Offset end = offsets[index + 1];
  if (begin < 0 || end < begin) throw std::runtime_error("an Arrow string array with offsets out of order");
  return {chunk.data + begin, static_cast<std::size_t>(end - begin)};
}

std::string_view view_text(const TextChunk& chunk, std::size_t index) {
  const char* view = static_cast<const char*>(chunk.cells) + 16 * index;
  std::int32_t size = 0;
  std::memcpy(&size, view, 4);
  if (size < 0) throw std::runtime_error("an Arrow string view of negative length");
  if (size <= 12) return {view + 4, static_cast<std::size_t>(size)};
  std::int32_t buffer = 0;
  std::int32_t offset = 0;
  std::memcpy(&buffer, view + 8, 4);
  std::memcpy(&offset, view + 12, 4);
  if (buffer < 0 || static_cast<std::size_t>(buffer) >= chunk.view_buffers || offset < 0) {
    throw std::runtime_error("an Arrow string view outside its buffers");
  }
  return {chunk.view_data[buffer] + offset, static_cast<std::size_t>(size)};
}

}  // namespace

std::optional<std::string_view> TextChunk::text(std::size_t row, std::string& scratch) const {
  switch (layout) {
    case Layout::Null:
      return std::nullopt;
    case Layout::Views:
      if (present[row] == 0) return std::nullopt;
      return static_cast<const std::string_view*>(cells)[row];
    case Layout::Fixed8: {
      const char* cell = static_cast<const char*>(cells) + width * row;
      std::size_t size = width;
      while (size > 0 && cell[size - 1] == '\0') --size;
      return std::string_view(cell, size);
    }
    case Layout::Fixed32: {
      const auto* cell = static_cast<const std::uint32_t*>(cells) + width * row;
      std::size_t size = width;
      while (size > 0 && cell[size - 1] == 0) --size;
      scratch.clear();
      for (std::size_t i = 0; i < size; ++i) append_utf8(scratch, cell[i]);
      return std::string_view(scratch);
    }
    default:
      break;
  }
  const std::size_t index = offset + row;
  if (validity != nullptr && !bit_set(validity, index)) return std::nullopt;
  switch (layout) {
    case Layout::Utf8:
      return offset_text<std::int32_t>(*this, index);
    case Layout::LargeUtf8:
      return offset_text<std::int64_t>(*this, index);
    default:
      return view_text(*this, index);
  }
}

std::optional<TextChunk> arrow_texts(const ArrowSchema& schema, const ArrowArray& array) {
  const std::string_view format = schema.format != nullptr ? schema.format : "";
  TextChunk chunk;
  if (array.length < 0 || array.offset < 0) throw std::runtime_error("an Arrow array of negative length");
  chunk.length = static_cast<std::size_t>(array.length);
  chunk.offset = static_cast<std::size_t>(array.offset);
  if (format == "n") return chunk;
  if (format == "u" || format == "U") {
    if (array.n_buffers != 3) throw std::runtime_error("an Arrow string array without three buffers");
    chunk.layout = format == "u" ? TextChunk::Layout::Utf8 : TextChunk::Layout::LargeUtf8;
    chunk.cells = array.buffers[1];
    chunk.data = static_cast<const char*>(array.buffers[2]);
  } else if (format == "vu") {
    if (array.n_buffers < 3) throw std::runtime_error("an Arrow string view array without its buffers");
    chunk.layout = TextChunk::Layout::Utf8View;
    chunk.cells = array.buffers[1];
    chunk.view_data = reinterpret_cast<const char* const*>(array.buffers + 2);
    chunk.view_buffers = static_cast<std::size_t>(array.n_buffers - 3);
  } else {
    return std::nullopt;
  }
  if (array.null_count != 0) chunk.validity = static_cast<const std::uint8_t*>(array.buffers[0]);
  if (chunk.length > 0 && chunk.cells == nullptr) throw std::runtime_error("an Arrow string array without offsets");
  return chunk;
}

}  // namespace vesk::columns
