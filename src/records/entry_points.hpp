// The functions of the _records module, as its method table sees them.
#pragma once

#include "frame/python.hpp"

namespace vesk::records {

// Each follows the CPython rule for method-table functions: it returns a new reference, or null
// with a Python exception set. Being noexcept, none of them may let a C++ exception escape.
PyObject* sort_delimited_entry(PyObject* module, PyObject* args) noexcept;
PyObject* sort_json_lines_entry(PyObject* module, PyObject* args) noexcept;
PyObject* first_record_entry(PyObject* module, PyObject* args) noexcept;
PyObject* sort_segment_entry(PyObject* module, PyObject* args) noexcept;
PyObject* sort_json_segment_entry(PyObject* module, PyObject* args) noexcept;
PyObject* merge_runs_entry(PyObject* module, PyObject* args) noexcept;
PyObject* merge_into_run_entry(PyObject* module, PyObject* args) noexcept;
PyObject* sort_memory_entry(PyObject* module, PyObject* args) noexcept;
PyObject* count_lines_entry(PyObject* module, PyObject* args) noexcept;
PyObject* segment_end_entry(PyObject* module, PyObject* args) noexcept;
PyObject* unnamed_file_entry(PyObject* module, PyObject* args) noexcept;
PyObject* watch_mapping_entry(PyObject* module, PyObject* args) noexcept;
// Unlike the others, the second parameter here is named for a single value, watch_number, rather
// than args.
PyObject* end_watch_entry(PyObject* module, PyObject* watch_number) noexcept;

}  // namespace vesk::records
