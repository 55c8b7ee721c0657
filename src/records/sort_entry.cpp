// sort_delimited(data, dialect, columns, header, readers, fd, on_stage,
//                (threads, block)[, limit, unique, check, kept_at_most]):
// the native sort of a CSV or TSV input, written to a file descriptor.
//
//   data       an object with the input's bytes (bytes, mmap, ...)
//   dialect    (delimiter, backslash, characters), as dialect_argument.hpp
//              says: delimiter one ASCII character ("," or "\t", ";", "|"
//              ...), backslash whether quotes are escaped with a backslash,
//              characters None (UTF-8) or a single-byte encoding's table
//   columns    a list of (descending: bool, mode: int[, missing: int]), one
//              per distinct sort column, most significant first; mode 0
//              guess, 1 numeric, 2 text, 3 date, with the column's options
//              as flags above (column_mode.hpp); missing 0 (the default:
//              missing values first ascending, last descending), 1 first,
//              2 last
//   header     whether the first record is the header
//   readers    (positions, date_format, date), what the command reads
//              itself: positions(fields: list[str]) -> list[int] | None
//              (None: leave the input to the reference reader); date_format:
//              the user's --date-format or None; date: None, or for a date
//              format that the native reader does not read, date(text) ->
//              int | None | Ellipsis (Ellipsis: leave the input to the
//              reference reader)
//   fd         where the sorted records go; -1: return them as bytes
//   on_stage   a callable given ("scanning" | "reading" | "sorting" |
//              "checking" | "writing", records) as each stage begins
//              ("checking" in place of "sorting" and "writing" for a check
//              of the order), and now and then ("advanced", amount) with the
//              work done since it was last told: bytes scanned, values read,
//              records checked or written
//   (threads, block)  the threads to work on, and the least bytes of input
//              a thread scans at a time
//   limit      None (the default) or the most records to write: the first
//              ones of the sorted order
//   unique     whether to leave out each record equal to the one before it
//              on every sort column (default false)
//   check      whether to check the order instead of sorting (default
//              false): nothing is written (fd is not used), and the answer
//              is 0 for records in order, else an OutOfOrder
//              (out_of_order_object.hpp) for the first record out of order
//   kept_at_most  None (the default), or with a limit alone: try only the
//              scan that keeps the records that can be among the first
//              (limit_scan.hpp), keeping at most this many records; None is
//              then the answer for an input it cannot sort so
//
// sort_json_lines(data, columns, (date_format, date), fd, on_stage, (threads,
// block)[, limit, unique, check]) does the same for JSON Lines, with columns as (name:
// bytes, descending, mode[, missing]).
//
// Returns an InputFault (input_fault_object.hpp), having written nothing,
// for a mistake in the input that ends the command; None, having written
// nothing, when the input needs the reference reader (a form read only
// there); else 0, or the errno of a failed write (or the bytes, for fd -1).
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame/call_guarded.hpp"
#include "records/column_mode.hpp"
#include "records/buffer_view.hpp"
#include "records/core/delimited_sort.hpp"
#include "records/core/mapping_guard.hpp"
#include "records/core/ordered_output.hpp"
#include "records/dialect_argument.hpp"
#include "records/entry_points.hpp"
#include "records/input_fault_object.hpp"
#include "records/out_of_order_object.hpp"
#include "records/python_calls.hpp"
#include "records/python_values.hpp"
#include "records/released_signal_poll.hpp"

namespace vesk::records {

namespace {

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::Scanning:
      return "scanning";
    case Stage::Reading:
      return "reading";
    case Stage::Sorting:
      return "sorting";
    case Stage::Checking:
      return "checking";
    case Stage::Writing:
      break;
  }
  return "writing";
}

Result<std::vector<SortKeyColumn>> convert_columns(PyObject* list) {
  if (!PyList_Check(list)) {
    return fail(NativeError::with_message(PyExc_TypeError, "columns must be a list"));
  }
  std::vector<SortKeyColumn> columns;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    // Held: reading the flag runs the item's __bool__, which may empty the list.
    const Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    int descending = 0;
    int mode = 0;
    int missing = 0;
    if (!PyTuple_Check(item.get())) {
      return fail(NativeError::with_message(PyExc_TypeError, "a column must be a tuple"));
    }
    if (!PyArg_ParseTuple(item.get(), "pi|i", &descending, &mode, &missing)) {
      return fail(fetch_native_error());
    }
    const std::optional<std::optional<bool>> missing_last = missing_placement_of(missing);
    const std::optional<ModeAndOptions> read_as = mode_and_options(mode);
    if (!read_as || !missing_last) {
      return fail(NativeError::with_message(PyExc_ValueError, "unknown column mode"));
    }
    columns.push_back({descending != 0, read_as->mode, read_as->options, *missing_last});
  }
  return columns;
}

// The keys of JSON Lines sort columns, a list of (name: bytes, descending,
// mode); `unnamed` gets the list of (descending, mode).
Result<std::vector<std::string>> split_named_columns(PyObject* list, Ref& unnamed) {
  if (!PyList_Check(list)) {
    return fail(NativeError::with_message(PyExc_TypeError, "columns must be a list"));
  }
  std::vector<std::string> names;
  Ref rest = must_succeed(PyList_New(0));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const char* name = nullptr;
    Py_ssize_t size = 0;
    int descending = 0;
    int mode = 0;
    int missing = 0;
    // Held: it owns the name's bytes, and reading the flag runs user code.
    const Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    if (!PyTuple_Check(item.get())) {
      return fail(NativeError::with_message(PyExc_TypeError, "a column must be a tuple"));
    }
    if (!PyArg_ParseTuple(item.get(), "y#pi|i", &name, &size, &descending, &mode, &missing)) {
      return fail(fetch_native_error());
    }
    names.emplace_back(name, static_cast<std::size_t>(size));
    Ref column_mode =
        must_succeed(Py_BuildValue("(Oii)", descending ? Py_True : Py_False, mode, missing));
    if (PyList_Append(rest.get(), column_mode.get()) < 0) return fail(fetch_native_error());
  }
  unnamed = std::move(rest);
  return names;
}

Result<Ref> run(PyObject* args, bool json_lines) {
  PyObject* data = nullptr;
  PyObject* dialect_object = nullptr;
  PyObject* column_list = nullptr;
  int header = 1;
  PyObject* positions_reader = Py_None;
  PyObject* date_reader = Py_None;
  const char* date_format_text = nullptr;
  Py_ssize_t date_format_size = 0;
  int fd = -1;
  PyObject* on_stage = nullptr;
  Py_ssize_t threads = 1;
  Py_ssize_t block = 1 << 20;
  PyObject* reader_tuple = nullptr;
  PyObject* limit_object = Py_None;
  int unique = 0;
  int check = 0;
  PyObject* kept_object = Py_None;
  const bool parsed =
      json_lines
          ? PyArg_ParseTuple(args, "OOO!iO(nn)|Opp:sort_json_lines", &data, &column_list,
                             &PyTuple_Type, &reader_tuple, &fd, &on_stage, &threads, &block,
                             &limit_object, &unique, &check) &&
                PyArg_ParseTuple(reader_tuple, "z#O:readers", &date_format_text, &date_format_size, &date_reader)
          : PyArg_ParseTuple(args, "OOOpO!iO(nn)|OppO:sort_delimited", &data, &dialect_object,
                             &column_list, &header, &PyTuple_Type, &reader_tuple, &fd, &on_stage,
                             &threads, &block, &limit_object, &unique, &check, &kept_object) &&
                PyArg_ParseTuple(reader_tuple, "Oz#O:readers", &positions_reader, &date_format_text,
                                 &date_format_size, &date_reader);
  if (!parsed) return fail(fetch_native_error());
  std::vector<std::string> names;
  Ref unnamed_columns;
  if (json_lines) {
    Result<std::vector<std::string>> split = split_named_columns(column_list, unnamed_columns);
    if (!split) return fail(std::move(split.error()));
    names = std::move(*split);
    column_list = unnamed_columns.get();
  }
  DialectArgument dialect;
  if (!json_lines) {
    Result<DialectArgument> given = DialectArgument::of(dialect_object);
    if (!given) return fail(std::move(given.error()));
    dialect = std::move(*given);
  }
  if (threads < 1 || block < 1) {
    return fail(NativeError::with_message(PyExc_ValueError, "threads and block must be positive"));
  }
  const Parallelism parallelism{static_cast<std::size_t>(threads), static_cast<std::size_t>(block)};
  Result<Selection> selection = selection_of(limit_object, unique != 0);
  if (!selection) return fail(std::move(selection.error()));
  selection->check = check != 0;
  if (kept_object != Py_None) {
    Result<Selection> kept = selection_of(kept_object, false);
    if (!kept) return fail(std::move(kept.error()));
    selection->kept_at_most = kept->limit;
  }
  const std::optional<std::size_t> limit = selection->limit;
  Result<std::vector<SortKeyColumn>> columns = convert_columns(column_list);
  if (!columns) return fail(std::move(columns.error()));
  Result<BufferView> input = BufferView::of(data);
  if (!input) return fail(std::move(input.error()));

  const std::optional<reading::DateFormat> date_format =
      date_format_text == nullptr
          ? std::nullopt
          : reading::DateFormat::compile(
                std::string_view(date_format_text, static_cast<std::size_t>(date_format_size)));
  std::optional<NativeError> call_error;
  int written = 0;
  bool unsure = false;
  Ref output;
  try {
    InterpreterReleased released;
    PythonCalls python(released, call_error);
    // Every stage answers Ctrl-C, and stops once the input is found cut short.
    ReleasedSignalPoll signals(released, input->bytes().data(), on_stage);
    WorkStop stop(signals.check, &signals.progress);
    Parallelism stoppable = parallelism;
    stoppable.stop = &stop;
    const auto raise_if_stopped = [&] {
      if (std::optional<NativeError> stopped = signals.take_error()) {
        call_error = std::move(stopped);
        throw PythonCalls::Interrupted{};
      }
    };
    const auto tell = [&](Stage stage, std::size_t records) {
      signals.stage_begins();
      python.holding([&] {
        const Ref answer = python.checked(Ref::steal(PyObject_CallFunction(
            on_stage, "sn", stage_name(stage), static_cast<Py_ssize_t>(records))));
      });
    };
    ValueReaders readers;
    readers.positions =
        [&](const std::vector<std::string>& fields) -> std::optional<std::vector<std::size_t>> {
      return python.holding([&]() -> std::optional<std::vector<std::size_t>> {
        Ref field_list = must_succeed(PyList_New(static_cast<Py_ssize_t>(fields.size())));
        for (std::size_t i = 0; i < fields.size(); ++i) {
          PyList_SET_ITEM(field_list.get(), static_cast<Py_ssize_t>(i),
                          text_object(fields[i]).release());
        }
        const Ref answer =
            python.checked(Ref::steal(PyObject_CallOneArg(positions_reader, field_list.get())));
        if (answer.get() == Py_None) return std::nullopt;
        if (!PyList_Check(answer.get())) internal_failure("positions must be a list");
        std::vector<std::size_t> found;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(answer.get()); ++i) {
          const Py_ssize_t position = PyLong_AsSsize_t(PyList_GET_ITEM(answer.get(), i));
          if (position < 0) {
            if (PyErr_Occurred()) api_call_failed();
            return std::nullopt;
          }
          found.push_back(static_cast<std::size_t>(position));
        }
        return found;
      });
    };
    if (date_format) readers.date_format = &*date_format;
    if (date_reader != Py_None) {
      readers.date = [&](std::string_view text) { return python.read(date_reader, text); };
    }
    const SortedInput sorted =
        json_lines ? sort_json_lines(input->bytes(), names, *columns, readers, tell, stoppable,
                                     *selection)
                   : sort_delimited(input->bytes(), dialect.dialect(), *columns,
                                    header != 0, readers, tell, stoppable, *selection);
    raise_if_stopped();
    const std::span<const KeyedHandle> order = std::span<const KeyedHandle>(sorted.order).first(
        std::min(sorted.order.size(), limit.value_or(sorted.order.size())));
    if (sorted.status == ScanStatus::Fault && !mapping_cut_at(input->bytes().data())) {
      python.holding([&] {
        const std::string_view text =
            json_lines ? without_byte_order_mark(input->bytes())
                       : delimited_text(input->bytes(), dialect.dialect());
        output = input_fault_object(text, sorted.fault, input->bytes().size() - text.size());
      });
    } else if (sorted.status != ScanStatus::Ok || mapping_cut_at(input->bytes().data())) {
      // A file cut short read as zeros past its new end: nothing is written
      // of a sort that read them, and the caller tells why.
      unsure = true;
    } else if (check != 0) {
      if (!sorted.order.empty()) {
        const std::size_t record = sorted.order.front().row;
        python.holding([&] {
          output = out_of_order_object(record, sorted.records[record],
                                       input->bytes().size() - sorted.text.size());
        });
      }
    } else if (fd < 0) {
      const std::size_t size =
          ordered_size(sorted.text, sorted.header, sorted.newline, order, sorted.records);
      python.holding([&] {
        output = must_succeed(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      });
      copy_ordered(PyBytes_AS_STRING(output.get()), sorted.text, sorted.header, sorted.newline,
                   order, sorted.records);
    } else {
      written = write_ordered(fd, sorted.text, sorted.header, sorted.newline, order,
                              sorted.records, parallelism.threads, signals.check, &signals.progress);
      raise_if_stopped();
      // Cut short while written: the output has zeros or ends early.
      unsure = mapping_cut_at(input->bytes().data());
    }
  } catch (const PythonCalls::Interrupted&) {
    return fail(std::move(*call_error));
  }
  if (unsure) return Ref::borrow(Py_None);
  if (output) return output;
  return must_succeed(PyLong_FromLong(written));
}

}  // namespace

PyObject* sort_delimited_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return run(args, false); });
}

PyObject* sort_json_lines_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return run(args, true); });
}

}  // namespace vesk::records
