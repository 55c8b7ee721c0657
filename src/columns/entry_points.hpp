// The functions of the _columns module, as its method table sees them.
#pragma once

#include "frame/python.hpp"

namespace vesk::columns {

PyObject* read_arrow_entry(PyObject* module, PyObject* args) noexcept;
PyObject* read_cells_entry(PyObject* module, PyObject* args) noexcept;
PyObject* read_objects_entry(PyObject* module, PyObject* args) noexcept;
PyObject* export_entry(PyObject* module, PyObject* handle) noexcept;
PyObject* values_entry(PyObject* module, PyObject* handle) noexcept;
PyObject* to_list_entry(PyObject* module, PyObject* handle) noexcept;

}  // namespace vesk::columns
