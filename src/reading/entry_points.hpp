// The functions of the _reading module, as its method table sees them.
#pragma once

#include "frame/python.hpp"

namespace vesk::reading {

PyObject* read_number_entry(PyObject* module, PyObject* text) noexcept;
PyObject* read_date_entry(PyObject* module, PyObject* args) noexcept;
PyObject* is_placeholder_entry(PyObject* module, PyObject* text) noexcept;

}  // namespace vesk::reading
