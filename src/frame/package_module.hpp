// The init of the vesk package's own extension modules (vesk._records,
// vesk._reading, vesk._columns): each is a static module definition made into
// a module under call_guarded, so that a failure ends as an exception.
#pragma once

#include "frame/python.hpp"

namespace vesk {

// The module of a definition that lives for the process; null with an
// exception set when it cannot be made.
PyObject* create_package_module(PyModuleDef& definition) noexcept;

}  // namespace vesk
