// libFuzzer target for the import of Arrow arrays of texts (columns/core:
// arrow_texts, TextChunk::text, the column reader's dictionary path).
//
// The fuzzer's bytes describe an array the way another library would hand
// it over the C data interface: format strings (known, unknown, missing),
// buffer counts, lengths, offsets, null counts, validity bits, string
// offsets, string views, dictionary indices, struct children, dictionaries
// of any type. Each buffer is a heap block of exactly the size that the
// array's own description promises (the producer's part of the contract),
// so that AddressSanitizer reports any read the structs do not allow.
// Everything the description says is otherwise arbitrary: the reader must
// either read it or refuse it with InvalidArrow (or decline the type).
//
// When it reads it, the column's readings (dictionary values read once and
// mapped through the indices) must equal the readings of the same texts
// taken row by row.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "columns/core/column_reading.hpp"
#include "columns/core/text_source.hpp"

namespace {

using vesk::columns::InvalidArrow;
using vesk::columns::RowReadings;
using vesk::columns::TextChunk;
using vesk::columns::TextSource;

// Owns every block, schema and array made for one input.
struct Arena {
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::vector<std::unique_ptr<ArrowSchema>> schemas;
  std::vector<std::unique_ptr<ArrowArray>> arrays;
  std::vector<std::unique_ptr<std::string>> texts;

  std::uint8_t* block(std::size_t size) {
    blocks.push_back(std::make_unique<std::uint8_t[]>(size));  // size 0: a block no byte of may be read
    return blocks.back().get();
  }
  template <class T>
  T* values(std::size_t count) {
    return reinterpret_cast<T*>(block(count * sizeof(T)));
  }
  ArrowSchema* schema() {
    schemas.push_back(std::make_unique<ArrowSchema>());
    return schemas.back().get();
  }
  ArrowArray* array() {
    arrays.push_back(std::make_unique<ArrowArray>());
    return arrays.back().get();
  }
  const char* text(std::string value) {
    texts.push_back(std::make_unique<std::string>(std::move(value)));
    return texts.back()->c_str();
  }
};

enum Kind : int { Utf8, LargeUtf8, View, Null, Dictionary, Struct, OtherFormat, NoFormat, LastKind = NoFormat };

// A small value most of the time, anything now and then.
template <class T>
T loose(FuzzedDataProvider& in, T low, T high) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<T>();
  return in.ConsumeIntegralInRange<T>(low, high);
}

// Buffers of `count` pointers (or a wrong count, or none).
const void** buffer_list(FuzzedDataProvider& in, Arena& arena, ArrowArray& array, std::int64_t count) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) count = in.ConsumeIntegralInRange<std::int64_t>(-1, 5);
  array.n_buffers = count;
  if (count <= 0 || in.ConsumeIntegralInRange<int>(0, 31) == 0) return nullptr;
  auto** list = arena.values<const void*>(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) list[i] = nullptr;
  array.buffers = list;
  return list;
}

void set_buffer(ArrowArray& array, std::int64_t index, const void* buffer) {
  if (array.buffers != nullptr && index < array.n_buffers) array.buffers[index] = buffer;
}

void build(FuzzedDataProvider& in, Arena& arena, int depth, ArrowSchema& schema, ArrowArray& array);

void build_strings(FuzzedDataProvider& in, Arena& arena, Kind kind, std::size_t rows, ArrowArray& array) {
  buffer_list(in, arena, array, 3);
  const std::size_t entries = rows + 1;
  std::int64_t last = 0;
  void* offsets = nullptr;
  std::int64_t at = loose<std::int64_t>(in, 0, 8);
  const auto next = [&] {
    const std::int64_t value = at;
    at = static_cast<std::int64_t>(static_cast<std::uint64_t>(at) +
                                   static_cast<std::uint64_t>(loose<std::int64_t>(in, 0, 12)));
    return value;
  };
  // The data buffer holds the bytes up to the last row's end, which is
  // kept within what a test input makes.
  const auto last_end = [&](std::int64_t end) {
    return end > (1 << 16) ? in.ConsumeIntegralInRange<std::int64_t>(-8, 64) : end;
  };
  if (kind == Utf8) {
    auto* cells = arena.values<std::int32_t>(entries);
    for (std::size_t i = 0; i < entries; ++i) cells[i] = static_cast<std::int32_t>(next());
    cells[entries - 1] = static_cast<std::int32_t>(last_end(cells[entries - 1]));
    last = cells[entries - 1];
    offsets = cells;
  } else {
    auto* cells = arena.values<std::int64_t>(entries);
    for (std::size_t i = 0; i < entries; ++i) cells[i] = next();
    cells[entries - 1] = last_end(cells[entries - 1]);
    last = cells[entries - 1];
    offsets = cells;
  }
  const std::size_t size = last > 0 ? static_cast<std::size_t>(last) : 0;
  std::uint8_t* data = arena.block(size);
  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = i < bytes.size() ? bytes[i] : static_cast<std::uint8_t>('0' + i % 10);
  set_buffer(array, 1, in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : offsets);
  set_buffer(array, 2, in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : data);
}

void build_views(FuzzedDataProvider& in, Arena& arena, std::size_t rows, ArrowArray& array) {
  const std::size_t data_buffers = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  std::vector<std::int64_t> sizes(data_buffers);
  for (auto& size : sizes) size = in.ConsumeIntegralInRange<std::int64_t>(0, 64);
  auto* views = arena.block(16 * rows);
  for (std::size_t row = 0; row < rows; ++row) {
    std::uint8_t* view = views + 16 * row;
    const std::int32_t size = loose<std::int32_t>(in, -1, 40);
    std::memcpy(view, &size, 4);
    const std::vector<std::uint8_t> inline_bytes = in.ConsumeBytes<std::uint8_t>(12);
    if (!inline_bytes.empty()) std::memcpy(view + 4, inline_bytes.data(), inline_bytes.size());
    if (size > 12) {
      const std::int32_t buffer = loose<std::int32_t>(in, -1, static_cast<std::int32_t>(data_buffers));
      const std::int32_t offset = loose<std::int32_t>(in, -1, 64);
      std::memcpy(view + 8, &buffer, 4);
      std::memcpy(view + 12, &offset, 4);
    }
  }
  buffer_list(in, arena, array, static_cast<std::int64_t>(3 + data_buffers));
  set_buffer(array, 1, views);
  // The buffer count says how many data buffers there are, and the last
  // buffer gives their sizes: a count that differs from the buffers made
  // leaves the ones beyond missing (null, size 0).
  const std::size_t declared = array.n_buffers > 3 ? static_cast<std::size_t>(array.n_buffers - 3) : 0;
  auto* size_list = arena.values<std::int64_t>(declared);
  for (std::size_t i = 0; i < declared; ++i) {
    size_list[i] = i < data_buffers ? sizes[i] : 0;
    if (i >= data_buffers) continue;
    auto* data = arena.block(static_cast<std::size_t>(sizes[i]));
    for (std::int64_t j = 0; j < sizes[i]; ++j) data[j] = static_cast<std::uint8_t>('0' + j % 10);
    set_buffer(array, static_cast<std::int64_t>(2 + i), data);
  }
  set_buffer(array, array.n_buffers - 1, in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : size_list);
}

void build_dictionary(FuzzedDataProvider& in, Arena& arena, int depth, std::size_t rows, ArrowSchema& schema,
                      ArrowArray& array) {
  static constexpr const char* index_formats[] = {"c", "C", "s", "S", "i", "I", "l", "L", "u", "g", "+s"};
  const char* format = in.PickValueInArray(index_formats);
  schema.format = format;
  const std::size_t width = format[0] == 'c' || format[0] == 'C' ? 1
                            : format[0] == 's' || format[0] == 'S' ? 2
                            : format[0] == 'l' || format[0] == 'L' || format[0] == 'g' ? 8
                                                                                       : 4;
  schema.dictionary = arena.schema();
  ArrowArray* values = arena.array();
  build(in, arena, depth + 1, *schema.dictionary, *values);
  array.dictionary = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : values;
  const std::int64_t count = values->length;
  auto* indices = arena.block(width * rows);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::int64_t index = loose<std::int64_t>(in, -1, count > 0 ? count : 1);
    std::memcpy(indices + width * row, &index, width);  // little-endian: the low bytes
  }
  buffer_list(in, arena, array, 2);
  set_buffer(array, 1, indices);
}

void build(FuzzedDataProvider& in, Arena& arena, int depth, ArrowSchema& schema, ArrowArray& array) {
  schema = ArrowSchema{};
  array = ArrowArray{};
  const int kind = depth > 2 ? in.ConsumeIntegralInRange<int>(0, Null) : in.ConsumeIntegralInRange<int>(0, LastKind);
  array.length = in.ConsumeIntegralInRange<std::int64_t>(0, 24);
  array.offset = in.ConsumeIntegralInRange<std::int64_t>(0, 8);
  if (in.ConsumeIntegralInRange<int>(0, 31) == 0) {  // a length or offset no array can have
    const std::int64_t wild[] = {-1, INT64_MIN, INT64_MAX, INT64_MAX - 4};
    (in.ConsumeBool() ? array.length : array.offset) = in.PickValueInArray(wild);
  }
  const bool sane = array.length >= 0 && array.offset >= 0 && array.length <= INT64_MAX - array.offset &&
                    array.length + array.offset <= 64;
  // A description no buffer can be made for stops here: the reader must
  // refuse it before looking at any buffer.
  const std::size_t rows = sane ? static_cast<std::size_t>(array.offset + array.length) : 0;
  const int nulls = in.ConsumeIntegralInRange<int>(0, 3);
  array.null_count = nulls == 0 ? 0 : nulls == 1 ? -1 : in.ConsumeIntegralInRange<std::int64_t>(-2, 30);
  std::uint8_t* validity = nullptr;
  if (in.ConsumeBool()) {
    validity = arena.block((rows + 7) / 8);
    for (std::size_t i = 0; i < (rows + 7) / 8; ++i) validity[i] = in.ConsumeIntegral<std::uint8_t>();
  }
  switch (kind) {
    case Utf8:
    case LargeUtf8:
      schema.format = kind == Utf8 ? "u" : "U";
      if (sane) build_strings(in, arena, static_cast<Kind>(kind), rows, array);
      break;
    case View:
      schema.format = "vu";
      if (sane) build_views(in, arena, rows, array);
      break;
    case Null:
      schema.format = "n";
      break;
    case Dictionary:
      if (sane) build_dictionary(in, arena, depth, rows, schema, array);
      else schema.format = "i";
      break;
    case Struct: {
      schema.format = "+s";
      const std::int64_t children = in.ConsumeIntegralInRange<std::int64_t>(0, 2);
      schema.n_children = children;
      array.n_children = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? 1 - children : children;
      if (children > 0) {
        auto** schema_children = arena.values<ArrowSchema*>(static_cast<std::size_t>(children));
        auto** array_children = arena.values<ArrowArray*>(static_cast<std::size_t>(children));
        for (std::int64_t i = 0; i < children; ++i) {
          schema_children[i] = arena.schema();
          array_children[i] = arena.array();
          build(in, arena, depth + 1, *schema_children[i], *array_children[i]);
        }
        schema.children = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : schema_children;
        array.children = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : array_children;
      }
      buffer_list(in, arena, array, 1);
      break;
    }
    case OtherFormat:
      schema.format = arena.text(in.ConsumeRandomLengthString(4));
      break;
    default:
      schema.format = nullptr;
      break;
  }
  set_buffer(array, 0, validity);
}

// The readings of the texts of `chunk`, row by row, through a column of
// views (no dictionary).
void read_row_by_row(const std::vector<std::optional<std::string>>& texts, bool dates, RowReadings& rows) {
  std::vector<std::string_view> views(texts.size());
  std::vector<std::uint8_t> present(texts.size(), 0);
  for (std::size_t row = 0; row < texts.size(); ++row) {
    if (texts[row]) {
      views[row] = *texts[row];
      present[row] = 1;
    }
  }
  TextChunk chunk;
  chunk.layout = TextChunk::Layout::Views;
  chunk.length = texts.size();
  chunk.cells = views.data();
  chunk.present = present.data();
  const TextSource source{{chunk}};
  if (dates) {
    vesk::columns::read_dates(source, nullptr, rows, 1);
  } else {
    vesk::columns::read_numbers(source, rows, 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Arena arena;
  ArrowSchema* schema = arena.schema();
  ArrowArray* array = arena.array();
  build(in, arena, 0, *schema, *array);
  const bool dates = in.ConsumeBool();
  try {
    const std::optional<TextChunk> chunk = vesk::columns::arrow_texts(*schema, *array);
    if (!chunk) {
      const std::string refused = vesk::columns::arrow_type_name(*schema);  // for the message
      return 0;
    }
    // A null array has no buffers, so any length is one it may have.
    if (chunk->layout == TextChunk::Layout::Null && chunk->length > 4096) return 0;
    std::vector<std::optional<std::string>> texts(chunk->length);
    std::string scratch;
    for (std::size_t row = 0; row < chunk->length; ++row) {
      if (const std::optional<std::string_view> text = chunk->text(row, scratch)) texts[row] = std::string(*text);
    }
    const TextSource source{{*chunk}};
    RowReadings column(chunk->length);
    if (dates) {
      vesk::columns::read_dates(source, nullptr, column, 1);
    } else {
      vesk::columns::read_numbers(source, column, 1);
    }
    RowReadings each(chunk->length);
    read_row_by_row(texts, dates, each);
    if (column.kinds != each.kinds || column.slots != each.slots) {
      std::fprintf(stderr, "the column's readings differ from the readings of its texts one by one\n");
      std::abort();
    }
    if (!dates) {
      (void)vesk::columns::numbers_column(std::move(column), 1);
    } else if (!vesk::columns::first_ambiguous(column)) {
      (void)vesk::columns::dates_column(std::move(column));
    }
  } catch (const InvalidArrow&) {
    // refused: the structs contradict themselves
  }
  return 0;
}
