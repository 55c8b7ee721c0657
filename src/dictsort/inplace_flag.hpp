// Reading the `inplace` argument of multikeysort: a bool or a NumPy boolean.
#pragma once

#include "frame/native_error.hpp"

namespace vesk {

// True, False or a NumPy boolean; null (left out) is false.
Result<bool> read_inplace(PyObject* inplace);

}  // namespace vesk
