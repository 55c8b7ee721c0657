// The module's two functions, as the method table sees them.
#pragma once

#include "frame/python.hpp"

namespace vesk {

PyObject* parse_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept;
PyObject* multikeysort_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) noexcept;

}  // namespace vesk
