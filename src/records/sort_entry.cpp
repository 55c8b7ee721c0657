// sort_delimited(data, delimiter, columns, fd, on_stage): the native sort of
// a CSV or TSV input, written to a file descriptor.
//
//   data       an object with the input's bytes (bytes, mmap, ...)
//   delimiter  "," or "\t"
//   columns    a list of (name: bytes, descending: bool, mode: int), one per
//              distinct sort column, most significant first; mode 0 guess,
//              1 numeric, 2 text
//   fd         where the sorted records go; -1: return them as bytes
//   on_stage   None, or a callable given "scanning", "reading", "sorting"
//              and "writing" as each stage begins
//
// Returns None, having written nothing, when the input needs the reference
// reader (an error to report or a form read only there); else 0, or the
// errno of a failed write (or the bytes, for fd -1).
#include <string>
#include <utility>
#include <vector>

#include "frame/call_guarded.hpp"
#include "records/buffer_view.hpp"
#include "records/core/delimited_sort.hpp"
#include "records/core/ordered_output.hpp"
#include "records/entry_points.hpp"
#include "records/interpreter_released.hpp"

namespace vesk::records {

namespace {

// Thrown through the native stages when a call into the interpreter failed;
// the error itself waits in the entry point's frame.
struct StageInterrupted {};

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::Scanning:
      return "scanning";
    case Stage::Reading:
      return "reading";
    case Stage::Sorting:
      return "sorting";
    case Stage::Writing:
      break;
  }
  return "writing";
}

Result<std::vector<SortColumnSpec>> convert_columns(PyObject* list) {
  if (!PyList_Check(list)) {
    return fail(NativeError::with_message(PyExc_TypeError, "columns must be a list"));
  }
  std::vector<SortColumnSpec> columns;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    const char* name = nullptr;
    Py_ssize_t size = 0;
    int descending = 0;
    int mode = 0;
    if (!PyTuple_Check(item) ||
        !PyArg_ParseTuple(item, "y#pi", &name, &size, &descending, &mode)) {
      if (!PyErr_Occurred()) {
        return fail(NativeError::with_message(PyExc_TypeError, "a column must be a tuple"));
      }
      return fail(fetch_native_error());
    }
    if (mode < 0 || mode > 2) {
      return fail(NativeError::with_message(PyExc_ValueError, "unknown column mode"));
    }
    columns.push_back({std::string(name, static_cast<std::size_t>(size)), descending != 0,
                       static_cast<ColumnMode>(mode)});
  }
  return columns;
}

Result<Ref> run(PyObject* args) {
  PyObject* data = nullptr;
  int delimiter = 0;
  PyObject* column_list = nullptr;
  int fd = -1;
  PyObject* on_stage = nullptr;
  if (!PyArg_ParseTuple(args, "OCOiO:sort_delimited", &data, &delimiter, &column_list, &fd,
                        &on_stage)) {
    return fail(fetch_native_error());
  }
  if (delimiter != ',' && delimiter != '\t') {
    return fail(NativeError::with_message(PyExc_ValueError, "the delimiter must be ',' or '\\t'"));
  }
  Result<std::vector<SortColumnSpec>> columns = convert_columns(column_list);
  if (!columns) return fail(std::move(columns.error()));
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));

  std::optional<NativeError> stage_error;
  int written = 0;
  bool unsure = false;
  Ref output;
  try {
    InterpreterReleased released;
    const auto tell = [&](Stage stage) {
      if (on_stage == Py_None) return;
      released.holding([&] {
        Ref answer = Ref::steal(PyObject_CallFunction(on_stage, "s", stage_name(stage)));
        if (!answer) {
          stage_error.emplace(fetch_native_error());
          throw StageInterrupted{};
        }
      });
    };
    const SortedInput sorted =
        sort_delimited(input->bytes(), static_cast<char>(delimiter), *columns, tell);
    if (sorted.status != ScanStatus::Ok) {
      unsure = true;
    } else if (fd < 0) {
      const std::size_t size = ordered_size(sorted.text, sorted.header, sorted.newline,
                                            sorted.order, sorted.records);
      released.holding([&] {
        output = must_succeed(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      });
      copy_ordered(PyBytes_AS_STRING(output.get()), sorted.text, sorted.header, sorted.newline,
                   sorted.order, sorted.records);
    } else {
      written = write_ordered(fd, sorted.text, sorted.header, sorted.newline, sorted.order,
                              sorted.records);
    }
  } catch (const StageInterrupted&) {
    return fail(std::move(*stage_error));
  }
  if (unsure) return Ref::borrow(Py_None);
  if (output) return output;
  return must_succeed(PyLong_FromLong(written));
}

}  // namespace

PyObject* sort_delimited_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return run(args); });
}

}  // namespace vesk::records
