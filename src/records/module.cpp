// vesk._records: the native pipeline of the vesk command line. Its surface is
// private to the vesk package and may change with it.
#include "frame/package_module.hpp"
#include "frame/pyref.hpp"
#include "records/entry_points.hpp"
#include "records/input_fault_object.hpp"
#include "records/out_of_order_object.hpp"

namespace vesk::records {

namespace {

// Binds each Python name to its entry point: every function but end_watch takes a positional tuple
// (METH_VARARGS), while end_watch gets its one argument directly (METH_O). Each doc string opens
// with its signature followed by "\n--\n\n", the form from which Python takes a text signature for
// introspection. The all-null entry marks the end of the table and must stay last.
PyMethodDef method_table[] = {
    {"sort_delimited", &sort_delimited_entry, METH_VARARGS,
     "sort_delimited(data, dialect, columns, fd, on_stage)\n--\n\n"
     "Sort a CSV or TSV input natively and write it to fd; an InputFault for a mistake "
     "in it, None when the input needs the reference reader."},
    {"sort_json_lines", &sort_json_lines_entry, METH_VARARGS,
     "sort_json_lines(data, columns, readers, fd, on_stage, parallelism)\n--\n\n"
     "Sort a JSON Lines input natively and write it to fd; an InputFault for a mistake "
     "in it, None when the input needs the reference reader."},
    {"first_record", &first_record_entry, METH_VARARGS,
     "first_record(data, dialect)\n--\n\nThe first record's fields and end, for a sort in runs."},
    {"sort_segment", &sort_segment_entry, METH_VARARGS,
     "sort_segment(data, start, soft_end, dialect, wanted, columns, readers, run_fd, newline, "
     "threads)\n--\n\nRead (and sort into a run) the records that start in a byte range."},
    {"sort_json_segment", &sort_json_segment_entry, METH_VARARGS,
     "sort_json_segment(data, start, soft_end, names, columns, readers, run_fd, newline, "
     "threads)\n--\n\nRead (and sort into a run) the JSON Lines lines that start in a byte "
     "range."},
    {"merge_runs", &merge_runs_entry, METH_VARARGS,
     "merge_runs(run_fds, descending, out_fd, header, buffer_size, advance)\n--\n\nMerge sorted "
     "runs into out_fd."},
    {"merge_into_run", &merge_into_run_entry, METH_VARARGS,
     "merge_into_run(run_fds, descending, run_fd, buffer_size)\n--\n\nMerge sorted runs into "
     "one run."},
    {"sort_memory", &sort_memory_entry, METH_VARARGS,
     "sort_memory(bytes, records, columns)\n--\n\nThe memory an in-memory sort of that much "
     "input takes at most."},
    {"count_lines", &count_lines_entry, METH_VARARGS,
     "count_lines(data, threads, on_stage=None)\n--\n\nThe line breaks in data."},
    {"segment_end", &segment_end_entry, METH_VARARGS,
     "segment_end(data, start, budget, min_bytes, columns)\n--\n\nWhere a segment whose sort "
     "takes at most budget bytes ends."},
    {"unnamed_file", &unnamed_file_entry, METH_VARARGS,
     "unnamed_file(folder_fd)\n--\n\nA new file with no name in the folder open as folder_fd."},
    {"watch_mapping", &watch_mapping_entry, METH_VARARGS,
     "watch_mapping(data, fd)\n--\n\nWatch a mapped file for being cut short while it is read."},
    {"end_watch", &end_watch_entry, METH_O,
     "end_watch(watch)\n--\n\nEnd a watch; whether the file was cut short."},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 tells Python that the module keeps its state in globals (such as the OutOfOrder
// type) and has no per-module state; the four trailing slots for reload, traverse, clear and free
// are unused.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vesk._records",
    "The native pipeline of the vesk command line.",
    -1,
    method_table,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesk::records

// Python finds this initializer by the module's name _records; it returns a new reference to the
// module, or null with an exception set.
PyMODINIT_FUNC PyInit__records() {
  vesk::Ref module = vesk::Ref::steal(vesk::create_package_module(vesk::records::module_definition));
  // The types are added only once the module exists, and the checks short-circuit: if InputFault
  // fails, OutOfOrder is not tried.
  if (!module || !vesk::records::add_input_fault_type(module.get()) ||
      !vesk::records::add_out_of_order_type(module.get())) {
    // Returning here lets the Ref drop the half-built module, while the exception left by the
    // failed call stays set for the importer.
    return nullptr;
  }
  // release hands the reference over to the importer, so the Ref's destructor does not drop it.
  return module.release();
}
