// The entry points for inputs larger than memory (see python/vesk/spill.py):
//
//   sort_memory(bytes, records, columns) -> int
//       the bytes of memory an in-memory sort of that much input takes at
//       most (see core/sort_memory.hpp)
//   count_lines(data, threads[, on_stage]) -> int
//       the line breaks in data; on_stage, when given, is told
//       ("advanced", bytes) now and then as they are counted
//   segment_end(data, from, budget, min_bytes, columns) -> int
//       where the segment that starts at `from` ends so that its sort takes
//       at most `budget` bytes (offsets after the byte order mark)
//   first_record(data, dialect) -> None | InputFault | (fields: list[str],
//       start: int, end: int, crlf: bool, bom: int)
//       the first record of a CSV or TSV input (blank lines before it
//       skipped); offsets count from after the byte order mark, which is
//       `bom` bytes long. An InputFault for a mistake in it; None: leave the
//       input to the reference reader.
//   sort_segment(data, from, soft_end, dialect, wanted, columns,
//                (date_format, date), run_fd, newline, threads)
//       -> None | InputFault | int errno | (next, [(mode, reals, filled, ambiguous,
//                                                     comma_numbers, comma_reals), ...])
//       reads the records that start in [from, soft_end); `dialect` as for
//       sort_delimited (first_record's too); an InputFault
//       (input_fault_object.hpp, lines counted in the whole input) for the
//       first mistake in them, None to leave them to the reference reader;
//       `wanted[f]` is the sort column of field f or -1; columns are
//       (descending, mode, reals), the mode with the column's options as
//       flags (column_mode.hpp). comma_numbers and comma_reals: see
//       SegmentColumn.
//       With run_fd -1 it only reads; else the sorted records go to run_fd.
//       A column may have a fourth item, where its missing values go (as
//       sort_delimited's); optional limit and unique after threads keep
//       only those records of the run (as sort_delimited's).
//       A column is `filled` when some value of it in the segment is not
//       missing; `ambiguous` (with run_fd -1) the first of its values, all
//       dates, whose day and month could be swapped, else None. date_format and date: as for sort_delimited.
//   sort_json_segment(data, from, soft_end, names, columns, (date_format, date),
//                     run_fd, newline, threads)
//       -> None | int errno | (next, [(mode, reals, filled, ambiguous, comma_numbers,
//                                         comma_reals), ...], [present, ...],
//                                 first_newline, first_end)
//       the same for the JSON Lines lines that start in [from, soft_end),
//       `names` the sort columns' keys (bytes); first_newline is the line
//       break of the segment's first record (b"" when it has none), which a
//       last record without one gets, and first_end where that record ends
//   merge_runs(run_fds, descending, out_fd, header, buffer_size, advance
//              [, limit, unique, missing]) -> int errno (0: done)
//       merges the runs onto out_fd, each read through a buffer of
//       buffer_size bytes; advance(bytes) (or None) is told the bytes of
//       records merged as the merge goes; raises what a signal handler
//       (Ctrl-C) or advance raises during the merge. limit (None or an int)
//       and unique: as for sort_delimited; missing (None or a list of one
//       int per column, as sort_delimited's) must be what the runs were
//       sorted with
//   merge_into_run(run_fds, descending, run_fd, buffer_size
//                  [, limit, unique, missing]) -> int errno
//       the same into one run, for a later merge
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/call_guarded.hpp"
#include "records/column_mode.hpp"
#include "records/buffer_view.hpp"
#include "records/core/byte_characters.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/mapping_guard.hpp"
#include "records/core/missing_placement.hpp"
#include "records/core/segment_sort.hpp"
#include "records/core/sort_memory.hpp"
#include "records/core/spill_runs.hpp"
#include "records/dialect_argument.hpp"
#include "records/core/utf8_check.hpp"
#include "records/entry_points.hpp"
#include "records/input_fault_object.hpp"
#include "records/interpreter_released.hpp"
#include "records/python_calls.hpp"
#include "records/python_values.hpp"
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
  PyObject* dialect_object = nullptr;
  if (!PyArg_ParseTuple(args, "OO:first_record", &data, &dialect_object))
    return fail(fetch_native_error());
  Result<DialectArgument> dialect = DialectArgument::of(dialect_object);
  if (!dialect) return fail(std::move(dialect.error()));
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));
  const std::string_view whole = input->bytes();
  const std::string_view text = without_byte_order_mark(whole);
  HeaderScan header;
  {
    InterpreterReleased released;
    const CsvDialect& read_as = dialect->dialect();
    header = scan_header(text, read_as);
    // The bytes a reader of lines has decoded by the header's end, or by
    // the end of the line of its mistake: the first bad one comes first.
    std::size_t scanned = header.body_start;
    if (header.status == ScanStatus::Fault) {
      const std::size_t line_end = text.find('\n', std::min(header.fault.at, text.size()));
      scanned = line_end == std::string_view::npos ? text.size() : line_end + 1;
    }
    if (read_as.characters != nullptr) {
      // A single-byte encoding: a byte it has no character for (or a NUL)
      // leaves the input to the reference reader, which words it. The
      // segments check their own bytes.
      if (!is_plain_text(text.substr(0, scanned), read_as.characters, 1, std::size_t{1} << 20)) {
        header.status = ScanStatus::Unsure;
      }
    } else {
      const std::size_t valid = utf8_prefix(text.substr(0, scanned));
      if (header.status != ScanStatus::Unsure && valid < scanned &&
          text.substr(0, valid).find('\0') != std::string_view::npos) {
        // A NUL byte before the bad ones: the reference reader words both.
        header.status = ScanStatus::Unsure;
      } else if (header.status != ScanStatus::Unsure && valid < scanned) {
        const std::size_t bad_line = line_start(text, valid);
        const HeaderScan before = scan_header(text.substr(0, bad_line), read_as);
        header.status =
            before.status == ScanStatus::Unsure ? ScanStatus::Unsure : ScanStatus::Fault;
        header.fault = fault_before_bad_bytes(valid, bad_line, before.status, before.fault);
      }
    }
  }
  if (header.status == ScanStatus::Fault) return input_fault_object(text, header.fault);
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
  PyObject* dialect_object = nullptr;
  PyObject* wanted_list = nullptr;  // field positions, or the JSON keys (bytes)
  PyObject* column_list = nullptr;
  PyObject* date_reader = Py_None;
  const char* date_format_text = nullptr;
  Py_ssize_t date_format_size = 0;
  int run_fd = -1;
  const char* newline = nullptr;
  Py_ssize_t newline_size = 0;
  Py_ssize_t threads = 1;
  PyObject* reader_tuple = nullptr;
  PyObject* limit = Py_None;
  int unique = 0;
  const bool parsed =
      (json_lines ? PyArg_ParseTuple(args, "OnnOOO!iy#n|Op:sort_json_segment", &data, &from,
                                     &soft_end, &wanted_list, &column_list, &PyTuple_Type,
                                     &reader_tuple, &run_fd, &newline, &newline_size, &threads,
                                     &limit, &unique)
                  : PyArg_ParseTuple(args, "OnnOOOO!iy#n|Op:sort_segment", &data, &from, &soft_end,
                                     &dialect_object, &wanted_list, &column_list, &PyTuple_Type,
                                     &reader_tuple, &run_fd, &newline, &newline_size, &threads,
                                     &limit, &unique)) &&
      PyArg_ParseTuple(reader_tuple, "z#O:readers", &date_format_text, &date_format_size, &date_reader);
  if (!parsed) return fail(fetch_native_error());
  Result<Selection> selection = selection_of(limit, unique != 0);
  if (!selection) return fail(std::move(selection.error()));
  std::vector<int> wanted;
  std::vector<std::string> names;
  DialectArgument dialect;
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
    Result<DialectArgument> given = DialectArgument::of(dialect_object);
    if (!given) return fail(std::move(given.error()));
    dialect = std::move(*given);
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
    int down = 0, mode = 0, reals = 0, missing = 0;
    if (!PyArg_ParseTuple(item.get(), "pip|i", &down, &mode, &reals, &missing)) {
      return fail(fetch_native_error());
    }
    const std::optional<std::optional<bool>> missing_last = missing_placement_of(missing);
    const std::optional<ModeAndOptions> read_as = mode_and_options(mode);
    if (!read_as || !missing_last)
      return fail(NativeError::with_message(PyExc_ValueError, "unknown mode"));
    downs.push_back(down);
    SegmentColumn column;
    column.mode = read_as->mode;
    column.options = read_as->options;
    column.reals = reals != 0;
    column.missing_last = *missing_last;
    columns.push_back(column);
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

  const std::optional<reading::DateFormat> date_format =
      date_format_text == nullptr
          ? std::nullopt
          : reading::DateFormat::compile(
                std::string_view(date_format_text, static_cast<std::size_t>(date_format_size)));
  std::optional<NativeError> reader_error;
  SegmentResult result;
  std::vector<bool> present;
  try {
    InterpreterReleased released;
    PythonCalls python(released, reader_error);
    // Ctrl-C is answered within the segment, which stops once the input is
    // found cut short.
    ReleasedSignalPoll signals(released, text.data());
    WorkStop stop(signals.check);
    ValueReaders readers;
    if (date_format) readers.date_format = &*date_format;
    if (date_reader != Py_None) {
      readers.date = [&](std::string_view value) { return python.read(date_reader, value); };
    }
    const std::string_view line_break(newline, static_cast<std::size_t>(newline_size));
    const std::size_t thread_count = static_cast<std::size_t>(std::max<Py_ssize_t>(threads, 1));
    result = json_lines
                 ? sort_json_segment(text, static_cast<std::size_t>(from),
                                     static_cast<std::size_t>(soft_end), names, columns,
                                     {descending.get(), columns.size()}, readers, run_fd,
                                     line_break, thread_count, present, &stop, *selection)
                 : sort_segment(text, static_cast<std::size_t>(from),
                                static_cast<std::size_t>(soft_end), dialect.dialect(),
                                wanted, columns, {descending.get(), columns.size()}, readers,
                                run_fd, line_break, thread_count, &stop, *selection);
    if (std::optional<NativeError> stopped = signals.take_error()) {
      reader_error = std::move(stopped);
      throw PythonCalls::Interrupted{};
    }
  } catch (const PythonCalls::Interrupted&) {
    return fail(std::move(*reader_error));
  }
  // A file cut short read as zeros past its new end: the caller tells why.
  if (mapping_cut_at(text.data())) return Ref::borrow(Py_None);
  if (result.status == ScanStatus::Fault) return input_fault_object(text, result.fault);
  if (result.status != ScanStatus::Ok) return Ref::borrow(Py_None);
  if (result.write_error != 0) return must_succeed(PyLong_FromLong(result.write_error));
  Ref modes = must_succeed(PyList_New(static_cast<Py_ssize_t>(result.columns.size())));
  for (std::size_t k = 0; k < result.columns.size(); ++k) {
    const SegmentColumn& column = result.columns[k];
    const Ref ambiguous =
        column.ambiguous.empty() ? Ref::borrow(Py_None) : text_object(column.ambiguous);
    PyList_SET_ITEM(modes.get(), static_cast<Py_ssize_t>(k),
                    must_succeed(Py_BuildValue("(iOOOOO)", static_cast<int>(column.mode),
                                               column.reals ? Py_True : Py_False,
                                               column.filled ? Py_True : Py_False,
                                               ambiguous.get(),
                                               column.comma_numbers ? Py_True : Py_False,
                                               column.comma_reals ? Py_True : Py_False))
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
  // Never a null pointer: "y#" makes None of it.
  const char* first_newline = result.first_newline.empty() ? "" : result.first_newline.data();
  return must_succeed(Py_BuildValue("(nOOy#n)", static_cast<Py_ssize_t>(result.next), modes.get(),
                                    found.get(), first_newline,
                                    static_cast<Py_ssize_t>(result.first_newline.size()),
                                    static_cast<Py_ssize_t>(result.first_record_end)));
}

// Reads (run_fds, descending, ...) of the merges' arguments.
Result<std::pair<std::vector<int>, std::vector<bool>>> runs_and_directions(PyObject* fd_list,
                                                                          PyObject* down_list) {
  Result<std::vector<long>> fds = long_list(fd_list);
  if (!fds) return fail(std::move(fds.error()));
  Result<std::vector<long>> downs = long_list(down_list);
  if (!downs) return fail(std::move(downs.error()));
  std::vector<bool> descending;
  for (const long down : *downs) descending.push_back(down != 0);
  return std::pair{std::vector<int>(fds->begin(), fds->end()), std::move(descending)};
}

Result<Ref> merge(PyObject* args, bool into_run) {
  PyObject* fd_list = nullptr;
  PyObject* descending_list = nullptr;
  int out_fd = -1;
  const char* header = "";
  Py_ssize_t header_size = 0;
  Py_ssize_t buffer_size = 0;
  PyObject* advance = Py_None;
  PyObject* limit = Py_None;
  int unique = 0;
  PyObject* missing_list = Py_None;
  const bool parsed =
      into_run ? PyArg_ParseTuple(args, "OOin|OpO:merge_into_run", &fd_list, &descending_list,
                                  &out_fd, &buffer_size, &limit, &unique, &missing_list)
               : PyArg_ParseTuple(args, "OOiy#nO|OpO:merge_runs", &fd_list, &descending_list,
                                  &out_fd, &header, &header_size, &buffer_size, &advance, &limit,
                                  &unique, &missing_list);
  if (!parsed) return fail(fetch_native_error());
  Result<Selection> selection = selection_of(limit, unique != 0);
  if (!selection) return fail(std::move(selection.error()));
  if (buffer_size < 1) {
    return fail(NativeError::with_message(PyExc_ValueError, "the buffer size must be positive"));
  }
  auto runs = runs_and_directions(fd_list, descending_list);
  if (!runs) return fail(std::move(runs.error()));
  const std::vector<int>& run_fds = runs->first;
  // The runs' keys hold a flag before each column whose missing values are placed.
  std::vector<std::optional<bool>> placements(runs->second.size());
  if (missing_list != Py_None) {
    Result<std::vector<long>> missing = long_list(missing_list);
    if (!missing) return fail(std::move(missing.error()));
    if (missing->size() != placements.size()) {
      return fail(NativeError::with_message(PyExc_ValueError, "one placement per column"));
    }
    for (std::size_t k = 0; k < placements.size(); ++k) {
      const std::optional<std::optional<bool>> placement =
          missing_placement_of(static_cast<int>(std::clamp((*missing)[k], -1L, 3L)));
      if (!placement) return fail(NativeError::with_message(PyExc_ValueError, "unknown placement"));
      placements[k] = *placement;
    }
  }
  const std::vector<char> placed = placed_directions(placements, runs->second);
  const std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(placed.size() + 1);
  for (std::size_t k = 0; k < placed.size(); ++k) descending[k] = placed[k] != 0;
  const std::span<const bool> directions(descending.get(), placed.size());
  int error = 0;
  std::optional<NativeError> stopped;  // by a signal handler (Ctrl-C) or the progress call
  {
    InterpreterReleased released;
    ReleasedSignalPoll signals(released);
    const auto told = [&](std::size_t bytes) {
      if (advance == Py_None || stopped) return;
      released.holding([&] {
        const Ref answer =
            Ref::steal(PyObject_CallFunction(advance, "n", static_cast<Py_ssize_t>(bytes)));
        if (!answer) stopped = fetch_native_error();
      });
    };
    // Stops the merge when the progress call failed, else as the signals say.
    struct Watch {
      ReleasedSignalPoll& signals;
      std::optional<NativeError>& stopped;
      static bool poll(void* context) noexcept {
        auto& self = *static_cast<Watch*>(context);
        return self.stopped.has_value() || self.signals.check.should_stop();
      }
    } watch{signals, stopped};
    InterruptCheck check(&Watch::poll, &watch);
    const auto size = static_cast<std::size_t>(buffer_size);
    error = into_run ? merge_into_run(run_fds, directions, out_fd, size, check, *selection)
                     : merge_runs(run_fds, directions, out_fd,
                                  std::string_view(header, static_cast<std::size_t>(header_size)),
                                  size, check, told, *selection);
    if (!stopped) stopped = signals.take_error();
  }
  if (stopped) return fail(std::move(*stopped));
  return must_succeed(PyLong_FromLong(error));
}

Result<Ref> memory(PyObject* args) {
  unsigned long long bytes = 0;
  unsigned long long records = 0;
  Py_ssize_t columns = 0;
  if (!PyArg_ParseTuple(args, "KKn:sort_memory", &bytes, &records, &columns)) {
    return fail(fetch_native_error());
  }
  if (columns < 0) {
    return fail(NativeError::with_message(PyExc_ValueError, "columns must not be negative"));
  }
  return must_succeed(PyLong_FromUnsignedLongLong(
      sort_memory(bytes, records, static_cast<std::size_t>(columns))));
}

Result<Ref> lines(PyObject* args) {
  PyObject* data = nullptr;
  Py_ssize_t threads = 1;
  PyObject* on_stage = nullptr;
  if (!PyArg_ParseTuple(args, "On|O:count_lines", &data, &threads, &on_stage)) {
    return fail(fetch_native_error());
  }
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));
  std::uint64_t count = 0;
  std::optional<NativeError> error;
  {
    InterpreterReleased released;
    // Ctrl-C is answered; the bytes counted are told to on_stage as it goes.
    ReleasedSignalPoll signals(released, input->bytes().data(), on_stage);
    WorkStop stop(signals.check, &signals.progress);
    count = count_lines(input->bytes(), static_cast<std::size_t>(std::max<Py_ssize_t>(threads, 1)),
                        &stop);
    error = signals.take_error();
  }
  if (error) return fail(std::move(*error));
  return must_succeed(PyLong_FromUnsignedLongLong(count));
}

Result<Ref> end_of_segment(PyObject* args) {
  PyObject* data = nullptr;
  Py_ssize_t from = 0;
  unsigned long long budget = 0;
  Py_ssize_t min_bytes = 0;
  Py_ssize_t columns = 0;
  if (!PyArg_ParseTuple(args, "OnKnn:segment_end", &data, &from, &budget, &min_bytes, &columns)) {
    return fail(fetch_native_error());
  }
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));
  const std::string_view text = without_byte_order_mark(input->bytes());
  if (from < 0 || static_cast<std::size_t>(from) > text.size() || min_bytes < 0 || columns < 0) {
    return fail(NativeError::with_message(PyExc_ValueError, "segment out of range"));
  }
  std::size_t end = 0;
  {
    InterpreterReleased released;
    end = segment_end(text, static_cast<std::size_t>(from), budget,
                      static_cast<std::size_t>(min_bytes), static_cast<std::size_t>(columns));
  }
  return must_succeed(PyLong_FromSsize_t(static_cast<Py_ssize_t>(end)));
}

}  // namespace

PyObject* sort_memory_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return memory(args); });
}

PyObject* count_lines_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return lines(args); });
}

PyObject* segment_end_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return end_of_segment(args); });
}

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
  return call_guarded([&] { return merge(args, false); });
}

PyObject* merge_into_run_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return merge(args, true); });
}

}  // namespace vesk::records
