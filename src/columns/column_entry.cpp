// The _columns functions: texts taken from their producer without copying,
// read with the interpreter released, the typed column handed back as an
// opaque handle that exports Arrow capsules, bytes or a list.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "columns/core/arrow_abi.hpp"
#include "columns/core/arrow_export.hpp"
#include "columns/core/column_reading.hpp"
#include "columns/entry_points.hpp"
#include "frame/call_guarded.hpp"
#include "frame/text.hpp"
#include "records/interpreter_released.hpp"

namespace vesk::columns {

namespace {

// Capsule name that PyCapsule_GetPointer checks, so handle_of and destroy_handle accept only
// capsules that finish made under this name.
constexpr const char* handle_name = "vesk.column";

// What a column capsule holds: the typed column behind a shared pointer, which is handed as such
// to export_array, and the field name that export_schema gives the exported schema.
struct Handle {
  std::shared_ptr<const TypedColumn> column;
  std::string name;
};

// Capsule destructor: deletes the Handle, dropping this capsule's share of the column.
void destroy_handle(PyObject* capsule) noexcept {
  delete static_cast<Handle*>(PyCapsule_GetPointer(capsule, handle_name));
}

// Destructor for the ArrowSchema and ArrowArray capsules made by export_column. A consumer that
// moved the struct out leaves release null, so release is called only when it is still set; the
// heap struct itself is always deleted. On a name mismatch PyCapsule_GetPointer raises, and that
// error is discarded.
template <class Struct>
void destroy_exported(PyObject* capsule, const char* name) noexcept {
  auto* value = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (value == nullptr) {
    discard_native_error();
    return;
  }
  if (value->release != nullptr) value->release(value);
  delete value;
}

void destroy_schema(PyObject* capsule) noexcept { destroy_exported<ArrowSchema>(capsule, "arrow_schema"); }
void destroy_array(PyObject* capsule) noexcept { destroy_exported<ArrowArray>(capsule, "arrow_array"); }

NativeError type_error(std::string message) {
  return NativeError::with_message(PyExc_TypeError, std::move(message));
}

// What the caller asked for: numbers or dates, a date format, threads.
struct Request {
  bool dates = false;
  // Empty when no format was given; read_dates then receives nullptr.
  std::optional<reading::DateFormat> format;
  std::size_t threads = 1;
};

// Turns the parsed arguments into a Request. A non-str format is a TypeError, and a format that
// DateFormat::compile declines is a NotImplementedError. A threads value of zero or less means one
// per hardware thread, at least 1, since hardware_concurrency may report 0.
Result<Request> request_of(int dates, PyObject* format, Py_ssize_t threads) {
  Request request;
  request.dates = dates != 0;
  if (format != Py_None) {
    const std::optional<std::string_view> text = utf8_text(format);
    if (!text) return fail(type_error("the date format must be a str"));
    request.format = reading::DateFormat::compile(*text);
    if (!request.format) {
      return fail(NativeError::with_message(PyExc_NotImplementedError,
                                            "the date format has directives read only by Python"));
    }
  }
  request.threads = threads > 0 ? static_cast<std::size_t>(threads)
                                : std::max(1U, std::thread::hardware_concurrency());
  return request;
}

// Reads the source with the interpreter released, then settles the column or
// reports the first swappable date.
Result<Ref> finish(const Request& request, const TextSource& source, RowReadings& rows, std::string name) {
  {
    // The interpreter is released only inside this block; it ends before any Python call below,
    // and those need it held.
    records::InterpreterReleased released;
    if (request.dates) {
      read_dates(source, request.format ? &*request.format : nullptr, rows, request.threads);
    } else {
      read_numbers(source, rows, request.threads);
    }
  }
  if (request.dates) {
    // A date that reads both ways stops the column from being settled: the row's text is found by
    // walking the chunks, e.g. lengths 3 and 5 with row 4 give the second chunk at index 1. A row
    // with no text reports "".
    if (const std::optional<std::size_t> row = first_ambiguous(rows)) {
      std::size_t base = 0;
      std::string scratch;
      std::string text;
      for (const TextChunk& chunk : source.chunks) {
        if (*row < base + chunk.length) {
          text = std::string(chunk.text(*row - base, scratch).value_or(""));
          break;
        }
        base += chunk.length;
      }
      // The answer is then (None, (row, text)).
      Ref where = must_succeed(Py_BuildValue("(ns#)", static_cast<Py_ssize_t>(*row), text.data(),
                                             static_cast<Py_ssize_t>(text.size())));
      return must_succeed(PyTuple_Pack(2, Py_None, where.get()));
    }
  }
  // The Handle stays in the unique_ptr until the capsule exists; only then is it released, so from
  // there on destroy_handle is its single owner.
  auto handle = std::make_unique<Handle>();
  handle->column = std::make_shared<const TypedColumn>(request.dates ? dates_column(std::move(rows))
                                                                     : numbers_column(std::move(rows), request.threads));
  handle->name = std::move(name);
  Ref capsule = must_succeed(PyCapsule_New(handle.get(), handle_name, &destroy_handle));
  handle.release();
  // Success is (capsule, None); the caller tells the two outcomes apart by which slot is None.
  return must_succeed(PyTuple_Pack(2, capsule.get(), Py_None));
}

// Fetches the pointer of a capsule of the given name; a wrong name or object becomes the pending
// Python error.
template <class Struct>
Result<Struct*> capsule_pointer(PyObject* capsule, const char* name) {
  auto* pointer = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (pointer == nullptr) return fail(fetch_native_error());
  return pointer;
}

// The chunk of texts an Arrow array holds; a struct of one field (a table
// of one column, as DuckDB hands a result) stands for that field.
Result<TextChunk> chunk_of(const ArrowSchema& schema, const ArrowArray& array) {
  // A struct counts as a column only with exactly one child; a table of several columns is refused
  // here by name.
  if (schema.format != nullptr && std::string_view(schema.format) == "+s" && schema.n_children != 1) {
    return fail(type_error("expected a column of strings, got a table of several columns"));
  }
  std::optional<TextChunk> chunk = arrow_texts(schema, array);
  if (!chunk) {
    return fail(type_error("expected a column of strings, got the Arrow type '" + arrow_type_name(schema) + "'"));
  }
  return std::move(*chunk);
}

// The name carried into the export: a one-field struct gives its child's name, a null name gives
// "".
std::string field_name(const ArrowSchema& schema) {
  if (schema.format != nullptr && std::string_view(schema.format) == "+s" && schema.n_children == 1) {
    return field_name(*schema.children[0]);
  }
  return schema.name != nullptr ? schema.name : "";
}

// The source is either a (schema capsule, array capsule) pair or an Arrow stream capsule; each
// array becomes one chunk of the TextSource.
Result<Ref> read_arrow(PyObject* args) {
  PyObject* source = nullptr;
  int dates = 0;
  PyObject* format = nullptr;
  Py_ssize_t threads = 0;
  // Arguments: the source object, dates as a truth value, the format object and the thread count.
  if (!PyArg_ParseTuple(args, "OpOn:read_arrow", &source, &dates, &format, &threads)) {
    return fail(fetch_native_error());
  }
  Result<Request> request = request_of(dates, format, threads);
  if (!request) return fail(std::move(request.error()));
  OwnedSchema schema;
  std::vector<OwnedArray> arrays;
  if (PyTuple_Check(source) && PyTuple_GET_SIZE(source) == 2) {
    Result<ArrowSchema*> given_schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(source, 0), "arrow_schema");
    if (!given_schema) return fail(std::move(given_schema.error()));
    Result<ArrowArray*> given_array = capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(source, 1), "arrow_array");
    if (!given_array) return fail(std::move(given_array.error()));
    schema = OwnedSchema::take(*given_schema);
    arrays.push_back(OwnedArray::take(*given_array));
  } else {
    Result<ArrowArrayStream*> given = capsule_pointer<ArrowArrayStream>(source, "arrow_array_stream");
    if (!given) return fail(std::move(given.error()));
    OwnedStream stream = OwnedStream::take(*given);
    // Builds the error for a failed stream call from get_last_error when the stream has it, else
    // from strerror of the returned code.
    const auto stream_failure = [&](int code) {
      const char* message = stream->get_last_error != nullptr ? stream->get_last_error(stream.get()) : nullptr;
      return NativeError::with_message(PyExc_OSError, std::string("the Arrow stream failed: ") +
                                                          (message != nullptr ? message : std::strerror(code)));
    };
    if (const int code = stream->get_schema(stream.get(), schema.fill()); code != 0) {
      return fail(stream_failure(code));
    }
    // The stream signals its end with an array whose release is null, which is where this loop
    // stops; every earlier array is kept.
    for (;;) {
      OwnedArray next;
      if (const int code = stream->get_next(stream.get(), next.fill()); code != 0) {
        return fail(stream_failure(code));
      }
      if (next.released()) break;
      arrays.push_back(std::move(next));
    }
  }
  // Structs that contradict themselves are refused as a wrong value.
  try {
    TextSource texts;
    for (const OwnedArray& array : arrays) {
      Result<TextChunk> chunk = chunk_of(*schema.get(), *array.get());
      if (!chunk) return fail(std::move(chunk.error()));
      texts.chunks.push_back(std::move(*chunk));
    }
    // One reading slot per row across all chunks.
    RowReadings rows(texts.length());
    return finish(*request, texts, rows, field_name(*schema.get()));
  } catch (const InvalidArrow& invalid) {
    return fail(NativeError::with_message(PyExc_ValueError, invalid.what()));
  }
}

// Reads a buffer of fixed-width cells: width counts code units per cell, code_unit is 1 for bytes
// or 4 for UTF-32.
Result<Ref> read_cells(PyObject* args) {
  Py_buffer buffer;
  Py_ssize_t width = 0;
  int code_unit = 0;
  int dates = 0;
  PyObject* format = nullptr;
  Py_ssize_t threads = 0;
  if (!PyArg_ParseTuple(args, "y*nipOn:read_cells", &buffer, &width, &code_unit, &dates, &format, &threads)) {
    return fail(fetch_native_error());
  }
  // Releases the buffer on every return; the chunk below points into it, and finish returns before
  // this runs.
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&buffer, &PyBuffer_Release);
  // The buffer must hold whole cells: width 4 with code unit 4 is 16 bytes a cell, so 48 bytes
  // make 3 rows and 50 bytes are refused.
  if (width <= 0 || (code_unit != 1 && code_unit != 4) || buffer.len % (width * code_unit) != 0) {
    return fail(NativeError::with_message(PyExc_ValueError, "cells that do not fill the buffer"));
  }
  Result<Request> request = request_of(dates, format, threads);
  if (!request) return fail(std::move(request.error()));
  TextChunk chunk;
  chunk.layout = code_unit == 1 ? TextChunk::Layout::Fixed8 : TextChunk::Layout::Fixed32;
  chunk.width = static_cast<std::size_t>(width);
  chunk.length = static_cast<std::size_t>(buffer.len / (width * code_unit));
  chunk.cells = buffer.buf;
  TextSource texts{{chunk}};
  RowReadings rows(chunk.length);
  return finish(*request, texts, rows, "");
}

// Reads a Python sequence: str items are read as texts, while for numbers, floats and ints are
// stored directly as readings.
Result<Ref> read_objects(PyObject* args) {
  PyObject* values = nullptr;
  int dates = 0;
  PyObject* format = nullptr;
  Py_ssize_t threads = 0;
  if (!PyArg_ParseTuple(args, "OpOn:read_objects", &values, &dates, &format, &threads)) {
    return fail(fetch_native_error());
  }
  Result<Request> request = request_of(dates, format, threads);
  if (!request) return fail(std::move(request.error()));
  // The fast sequence is held in items for the whole call, so the objects behind the views stay
  // alive while finish reads them.
  Ref items = Ref::steal(PySequence_Fast(values, "expected a sequence of values"));
  if (!items) return fail(fetch_native_error());
  const std::size_t length = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.get()));
  PyObject** objects = PySequence_Fast_ITEMS(items.get());
  std::vector<std::string_view> views(length);
  std::vector<std::uint8_t> present(length, 0);
  RowReadings rows(length);
  for (std::size_t row = 0; row < length; ++row) {
    PyObject* object = objects[row];
    // A str that utf8_text cannot give stays absent.
    if (PyUnicode_Check(object)) {
      if (const std::optional<std::string_view> text = utf8_text(object)) {
        views[row] = *text;
        present[row] = 1;
      }
    } else if (request->dates || PyBool_Check(object)) {
      continue;  // a value that is no text is no date; True is no number
    } else if (PyFloat_Check(object)) {
      const double value = PyFloat_AS_DOUBLE(object);
      // NaN is left as an empty row.
      if (!std::isnan(value)) rows.set_real(row, value);
    } else if (PyLong_Check(object)) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
      if (overflow == 0) {
        rows.set_integer(row, value);
      } else {
        rows.set_real(row, PyLong_AsDouble(object));
      }
    }
  }
  TextChunk chunk;
  chunk.layout = TextChunk::Layout::Views;
  chunk.length = length;
  chunk.cells = views.data();
  chunk.present = present.data();
  TextSource texts{{chunk}};
  return finish(*request, texts, rows, "");
}

Result<const Handle*> handle_of(PyObject* capsule) {
  auto* handle = static_cast<const Handle*>(PyCapsule_GetPointer(capsule, handle_name));
  if (handle == nullptr) return fail(fetch_native_error());
  return handle;
}

// Exports the column as (schema capsule, array capsule). Each struct starts with release null, so
// destroy_exported skips release for a struct the export never filled, and each unique_ptr is
// released only once its capsule owns it.
Result<Ref> export_column(PyObject* capsule) {
  Result<const Handle*> handle = handle_of(capsule);
  if (!handle) return fail(std::move(handle.error()));
  auto schema = std::make_unique<ArrowSchema>();
  schema->release = nullptr;
  export_schema(*(*handle)->column, (*handle)->name, schema.get());
  Ref schema_capsule = must_succeed(PyCapsule_New(schema.get(), "arrow_schema", &destroy_schema));
  schema.release();
  auto array = std::make_unique<ArrowArray>();
  array->release = nullptr;
  export_array((*handle)->column, array.get());
  Ref array_capsule = must_succeed(PyCapsule_New(array.get(), "arrow_array", &destroy_array));
  array.release();
  return must_succeed(PyTuple_Pack(2, schema_capsule.get(), array_capsule.get()));
}

// Timestamp leaves the switch and reaches the final return, so every type yields a name.
const char* type_name(TypedColumn::Type type) noexcept {
  switch (type) {
    case TypedColumn::Type::Int64:
      return "int64";
    case TypedColumn::Type::Float64:
      return "float64";
    case TypedColumn::Type::Timestamp:
      break;
  }
  return "timestamp";
}

// An empty validity means every row is present; otherwise bit row % 8 of byte row / 8, least
// significant first, is 0 for a missing row, e.g. row 10 is bit 2 of byte 1.
bool missing_at(const TypedColumn& column, std::size_t row) noexcept {
  return !column.validity.empty() && ((column.validity[row / 8] >> (row % 8)) & 1U) == 0;
}

// Returns (type name, raw 8-byte values as a bytearray, missing), where missing is None without
// nulls and otherwise one byte per row, 1 where the row is missing.
Result<Ref> column_values(PyObject* capsule) {
  Result<const Handle*> handle = handle_of(capsule);
  if (!handle) return fail(std::move(handle.error()));
  const TypedColumn& column = *(*handle)->column;
  Ref values = must_succeed(PyByteArray_FromStringAndSize(
      reinterpret_cast<const char*>(column.values.data()),
      static_cast<Py_ssize_t>(column.values.size() * sizeof(std::int64_t))));
  Ref missing = Ref::borrow(Py_None);
  if (column.null_count != 0) {
    missing = must_succeed(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(column.length)));
    char* bytes = PyByteArray_AS_STRING(missing.get());
    for (std::size_t row = 0; row < column.length; ++row) bytes[row] = missing_at(column, row) ? 1 : 0;
  }
  Ref type = must_succeed(PyUnicode_FromString(type_name(column.type)));
  return must_succeed(PyTuple_Pack(3, type.get(), values.get(), missing.get()));
}

Result<Ref> column_list(PyObject* capsule) {
  Result<const Handle*> handle = handle_of(capsule);
  if (!handle) return fail(std::move(handle.error()));
  const TypedColumn& column = *(*handle)->column;
  Ref list = must_succeed(PyList_New(static_cast<Py_ssize_t>(column.length)));
  for (std::size_t row = 0; row < column.length; ++row) {
    Ref item;
    if (missing_at(column, row)) {
      item = Ref::borrow(Py_None);
    } else if (column.type == TypedColumn::Type::Float64) {
      double value = 0.0;
      std::memcpy(&value, &column.values[row], sizeof value);
      item = must_succeed(PyFloat_FromDouble(value));
    } else {
      item = must_succeed(PyLong_FromLongLong(column.values[row]));
    }
    // PyList_SET_ITEM steals the reference, hence item.release().
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(row), item.release());
  }
  return list;
}

}  // namespace

// Each entry point runs its function through call_guarded, which turns the Result into the
// returned object or a raised error.
PyObject* read_arrow_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return read_arrow(args); });
}
PyObject* read_cells_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return read_cells(args); });
}
PyObject* read_objects_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return read_objects(args); });
}
PyObject* export_entry(PyObject*, PyObject* handle) noexcept {
  return call_guarded([&] { return export_column(handle); });
}
PyObject* values_entry(PyObject*, PyObject* handle) noexcept {
  return call_guarded([&] { return column_values(handle); });
}
PyObject* to_list_entry(PyObject*, PyObject* handle) noexcept {
  return call_guarded([&] { return column_list(handle); });
}

}  // namespace vesk::columns
