/*
 * Hands one TypedColumn to an Arrow consumer without copying its values. export_schema and
 * export_array each allocate a holding object, point the struct's strings or buffers into it and
 * store it in private_data; the matching release function deletes it. The array's holding keeps a
 * shared_ptr to the column, so the buffers it hands out stay valid until the consumer calls
 * release.
 */
#include "columns/core/arrow_export.hpp"

#include <array>

namespace vesk::columns {

namespace {

struct SchemaHolding {
  std::string format;
  std::string name;
};

struct ArrayHolding {
  std::shared_ptr<const TypedColumn> column;
  std::array<const void*, 2> buffers{};
};

void release_schema(ArrowSchema* schema) noexcept {
  delete static_cast<SchemaHolding*>(schema->private_data);
  schema->private_data = nullptr;
  schema->release = nullptr;
}

void release_array(ArrowArray* array) noexcept {
  delete static_cast<ArrayHolding*>(array->private_data);
  array->private_data = nullptr;
  array->release = nullptr;
}

const char* format_of(TypedColumn::Type type) noexcept {
  switch (type) {
    case TypedColumn::Type::Int64:
      return "l";
    case TypedColumn::Type::Float64:
      return "g";
    case TypedColumn::Type::Timestamp:
      break;
  }
  // Timestamp leaves the switch and gets the format of microsecond timestamps without a time zone.
  return "tsu:";
}

}  // namespace

void export_schema(const TypedColumn& column, const std::string& name, ArrowSchema* out) {
  // The holding owns copies of both texts, so the format and name pointers live exactly as long as
  // the schema.
  auto holding = std::make_unique<SchemaHolding>(SchemaHolding{format_of(column.type), name});
  out->format = holding->format.c_str();
  out->name = holding->name.c_str();
  out->metadata = nullptr;
  out->flags = ARROW_FLAG_NULLABLE;
  out->n_children = 0;
  out->children = nullptr;
  out->dictionary = nullptr;
  // The struct takes ownership only after every field is set, so release_schema is the single
  // place the holding is deleted.
  out->private_data = holding.release();
  out->release = &release_schema;
}

void export_array(std::shared_ptr<const TypedColumn> column, ArrowArray* out) {
  auto holding = std::make_unique<ArrayHolding>();
  // An empty validity vector means no row is null, which the interface expresses with a null
  // bitmap.
  holding->buffers[0] = column->validity.empty() ? nullptr : column->validity.data();
  // A buffer even for no rows: some consumers refuse a null one.
  static constexpr std::int64_t no_values = 0;
  holding->buffers[1] = column->values.empty() ? &no_values : column->values.data();
  out->length = static_cast<std::int64_t>(column->length);
  out->null_count = static_cast<std::int64_t>(column->null_count);
  out->offset = 0;
  out->n_buffers = 2;
  out->n_children = 0;
  out->buffers = holding->buffers.data();
  out->children = nullptr;
  out->dictionary = nullptr;
  // The column moves in only after its buffer addresses are taken; holding it is what keeps those
  // addresses valid.
  holding->column = std::move(column);
  out->private_data = holding.release();
  out->release = &release_array;
}

}  // namespace vesk::columns
