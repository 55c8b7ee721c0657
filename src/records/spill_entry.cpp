// The entry points for inputs larger than memory (see python/vesk/spill.py):
//
//   first_record(data, delimiter) -> None | (fields: list[str], start: int,
//       end: int, crlf: bool, bom: int)
//       the first record of a CSV or TSV input (blank lines before it
//       skipped); offsets count from after the byte order mark, which is
//       `bom` bytes long. None: leave the input to
//       the reference reader.
//   sort_segment(data, from, soft_end, delimiter, wanted, columns,
//                (number, date[, iso_dates]), run_fd, newline, threads)
//       -> None | int errno | (next, [(mode, reals), ...])
//       reads the records that start in [from, soft_end); `wanted[f]` is the
//       sort column of field f or -1; columns are (descending, mode, reals).
//       With run_fd -1 it only reads; else the sorted records go to run_fd.
//   sort_json_segment(data, from, soft_end, names, columns, (number, date),
//                     run_fd, newline, threads)
//       -> None | int errno | (next, [(mode, reals), ...], [present, ...])
//       the same for the JSON Lines lines that start in [from, soft_end),
//       `names` the sort columns' keys (bytes)
//   merge_runs(run_fds, descending, out_fd, header[, limit]) -> int errno
//       (0: done); limit: None or the most records to write
//       raises what a signal handler raises (Ctrl-C) during the merge
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/call_guarded.hpp"
#include "records/buffer_view.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/segment_sort.hpp"
#include "records/core/spill_runs.hpp"
#include "records/entry_points.hpp"
#include "records/interpreter_released.hpp"
#include "records/python_calls.hpp"
#include "records/released_signal_poll.hpp"

namespace vesk::records {

namespace {

Result<std::vector<long>> long_list(PyObject* list) {
  if (!PyList_Check(list))
    return fail(NativeError::with_message(PyExc_TypeError, "expected a list"));
  std::vector<long> values;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    // Held: a non-int's __index__ runs user code, which may empty the list.
    const Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    const long value = PyLong_AsLong(item.get());
    if (value == -1 && PyErr_Occurred()) return fail(fetch_native_error());
    values.push_back(value);
  }
  return values;
}

Result<Ref> first_record(PyObject* args) {
  PyObject* data = nullptr;
  int delimiter = 0;
  if (!PyArg_ParseTuple(args, "OC:first_record", &data, &delimiter))
    return fail(fetch_native_error());
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));
  const std::string_view whole = input->bytes();
  const std::string_view text = without_byte_order_mark(whole);
  HeaderScan header;
  {
    InterpreterReleased released;
    header = scan_header(text, static_cast<char>(delimiter));
  }
  if (header.status != ScanStatus::Ok || !header.found) return Ref::borrow(Py_None);
  Ref fields = must_succeed(PyList_New(static_cast<Py_ssize_t>(header.names.size())));
  for (std::size_t i = 0; i < header.names.size(); ++i) {
    const std::string& name = header.names[i];
    Ref field = Ref::steal(
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict"));
    if (!field) {
      discard_native_error();  // not UTF-8: the reference reader says so
      return Ref::borrow(Py_None);
    }
    PyList_SET_ITEM(fields.get(), static_cast<Py_ssize_t>(i), field.release());
  }
  const auto start = static_cast<Py_ssize_t>(header.text.data() - text.data());
  return must_succeed(Py_BuildValue(
      "(OnnOn)", fields.get(), start, static_cast<Py_ssize_t>(header.body_start),
      header.crlf ? Py_True : Py_False, static_cast<Py_ssize_t>(whole.size() - text.size())));
}

Result<Ref> segment(PyObject* args, bool json_lines) {
  PyObject* data = nullptr;
  Py_ssize_t from = 0;
  Py_ssize_t soft_end = 0;
  int delimiter = ',';
  PyObject* wanted_list = nullptr;  // field positions, or the JSON keys (bytes)
  PyObject* column_list = nullptr;
  PyObject* number_reader = nullptr;
  PyObject* date_reader = nullptr;
  int run_fd = -1;
  const char* newline = nullptr;
  Py_ssize_t newline_size = 0;
  Py_ssize_t threads = 1;
  PyObject* reader_tuple = nullptr;
  int iso_dates = 0;
  const bool parsed =
      (json_lines ? PyArg_ParseTuple(args, "OnnOOO!iy#n:sort_json_segment", &data, &from, &soft_end,
                                     &wanted_list, &column_list, &PyTuple_Type, &reader_tuple,
                                     &run_fd, &newline, &newline_size, &threads)
                  : PyArg_ParseTuple(args, "OnnCOOO!iy#n:sort_segment", &data, &from, &soft_end,
                                     &delimiter, &wanted_list, &column_list, &PyTuple_Type,
                                     &reader_tuple, &run_fd, &newline, &newline_size, &threads)) &&
      PyArg_ParseTuple(reader_tuple, "OO|p:readers", &number_reader, &date_reader, &iso_dates);
  if (!parsed) return fail(fetch_native_error());
  std::vector<int> wanted;
  std::vector<std::string> names;
  if (json_lines) {
    if (!PyList_Check(wanted_list)) {
      return fail(NativeError::with_message(PyExc_TypeError, "names must be a list"));
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(wanted_list); ++i) {
      PyObject* name = PyList_GET_ITEM(wanted_list, i);
      if (!PyBytes_Check(name)) {
        return fail(NativeError::with_message(PyExc_TypeError, "a name must be bytes"));
      }
      names.emplace_back(PyBytes_AS_STRING(name), static_cast<std::size_t>(PyBytes_GET_SIZE(name)));
    }
  } else {
    Result<std::vector<long>> wanted_longs = long_list(wanted_list);
    if (!wanted_longs) return fail(std::move(wanted_longs.error()));
    wanted.assign(wanted_longs->begin(), wanted_longs->end());
  }
  if (!PyList_Check(column_list)) {
    return fail(NativeError::with_message(PyExc_TypeError, "columns must be a list"));
  }
  std::vector<SegmentColumn> columns;
  std::vector<int> downs;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(column_list); ++i) {
    // Held, and the list's size read anew: the flags' __bool__ may change the list.
    const Ref item = Ref::borrow(PyList_GET_ITEM(column_list, i));
    int down = 0, mode = 0, reals = 0;
    if (!PyArg_ParseTuple(item.get(), "pip", &down, &mode, &reals)) {
      return fail(fetch_native_error());
    }
    if (mode < 0 || mode > 3)
      return fail(NativeError::with_message(PyExc_ValueError, "unknown mode"));
    downs.push_back(down);
    columns.push_back({static_cast<ColumnMode>(mode), reals != 0});
  }
  std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(columns.size() + 1);
  for (std::size_t k = 0; k < columns.size(); ++k) descending[k] = downs[k] != 0;
  for (const int k : wanted) {
    if (k >= static_cast<int>(columns.size())) {
      return fail(NativeError::with_message(PyExc_ValueError, "wanted names no column"));
    }
  }
  if (json_lines && names.size() != columns.size()) {
    return fail(NativeError::with_message(PyExc_ValueError, "one name per column"));
  }
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));
  const std::string_view text = without_byte_order_mark(input->bytes());
  if (from < 0 || static_cast<std::size_t>(from) > text.size() || soft_end < from) {
    return fail(NativeError::with_message(PyExc_ValueError, "segment out of range"));
  }

  std::optional<NativeError> reader_error;
  SegmentResult result;
  std::vector<bool> present;
  try {
    InterpreterReleased released;
    PythonCalls python(released, reader_error);
    ValueReaders readers;
    readers.number = [&](std::string_view value) { return python.read(number_reader, value); };
    readers.date = [&](std::string_view value) { return python.read(date_reader, value); };
    readers.iso_dates = iso_dates != 0;
    const std::string_view line_break(newline, static_cast<std::size_t>(newline_size));
    const std::size_t thread_count = static_cast<std::size_t>(std::max<Py_ssize_t>(threads, 1));
    result = json_lines
                 ? sort_json_segment(text, static_cast<std::size_t>(from),
                                     static_cast<std::size_t>(soft_end), names, columns,
                                     {descending.get(), columns.size()}, readers, run_fd,
                                     line_break, thread_count, present)
                 : sort_segment(text, static_cast<std::size_t>(from),
                                static_cast<std::size_t>(soft_end), static_cast<char>(delimiter),
                                wanted, columns, {descending.get(), columns.size()}, readers,
                                run_fd, line_break, thread_count);
  } catch (const PythonCalls::Interrupted&) {
    return fail(std::move(*reader_error));
  }
  if (result.status != ScanStatus::Ok) return Ref::borrow(Py_None);
  if (result.write_error != 0) return must_succeed(PyLong_FromLong(result.write_error));
  Ref modes = must_succeed(PyList_New(static_cast<Py_ssize_t>(result.columns.size())));
  for (std::size_t k = 0; k < result.columns.size(); ++k) {
    PyList_SET_ITEM(modes.get(), static_cast<Py_ssize_t>(k),
                    must_succeed(Py_BuildValue("(iO)", static_cast<int>(result.columns[k].mode),
                                               result.columns[k].reals ? Py_True : Py_False))
                        .release());
  }
  if (!json_lines) {
    return must_succeed(Py_BuildValue("(nO)", static_cast<Py_ssize_t>(result.next), modes.get()));
  }
  Ref found = must_succeed(PyList_New(static_cast<Py_ssize_t>(present.size())));
  for (std::size_t k = 0; k < present.size(); ++k) {
    PyList_SET_ITEM(found.get(), static_cast<Py_ssize_t>(k),
                    Ref::borrow(present[k] ? Py_True : Py_False).release());
  }
  return must_succeed(
      Py_BuildValue("(nOO)", static_cast<Py_ssize_t>(result.next), modes.get(), found.get()));
}

Result<Ref> merge(PyObject* args) {
  PyObject* fd_list = nullptr;
  PyObject* descending_list = nullptr;
  int out_fd = -1;
  const char* header = nullptr;
  Py_ssize_t header_size = 0;
  PyObject* limit_object = Py_None;
  if (!PyArg_ParseTuple(args, "OOiy#|O:merge_runs", &fd_list, &descending_list, &out_fd, &header,
                        &header_size, &limit_object)) {
    return fail(fetch_native_error());
  }
  std::optional<std::size_t> limit;
  if (limit_object != Py_None) {
    const Py_ssize_t most = PyLong_AsSsize_t(limit_object);
    if (most == -1 && PyErr_Occurred()) return fail(fetch_native_error());
    if (most < 0) {
      return fail(NativeError::with_message(PyExc_ValueError, "the limit must not be negative"));
    }
    limit = static_cast<std::size_t>(most);
  }
  Result<std::vector<long>> fds = long_list(fd_list);
  if (!fds) return fail(std::move(fds.error()));
  Result<std::vector<long>> downs = long_list(descending_list);
  if (!downs) return fail(std::move(downs.error()));
  std::vector<int> run_fds(fds->begin(), fds->end());
  std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(downs->size() + 1);
  for (std::size_t k = 0; k < downs->size(); ++k) descending[k] = (*downs)[k] != 0;
  int error = 0;
  std::optional<NativeError> stopped;  // by a signal handler (Ctrl-C)
  {
    InterpreterReleased released;
    ReleasedSignalPoll signals(released);
    error =
        merge_runs(run_fds, {descending.get(), downs->size()}, out_fd,
                   std::string_view(header, static_cast<std::size_t>(header_size)), signals.check,
                   limit);
    stopped = signals.take_error();
  }
  if (stopped) return fail(std::move(*stopped));
  return must_succeed(PyLong_FromLong(error));
}

}  // namespace

PyObject* first_record_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return first_record(args); });
}

PyObject* sort_segment_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return segment(args, false); });
}

PyObject* sort_json_segment_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return segment(args, true); });
}

PyObject* merge_runs_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return merge(args); });
}

}  // namespace vesk::records
