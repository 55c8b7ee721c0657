// Values passed between the native pipeline and the reading rules in Python.
#pragma once

#include <string_view>

#include "frame/pyref.hpp"
#include "records/core/value_reading.hpp"

namespace vesk::records {

// A str of UTF-8 text that was checked to be UTF-8.
Ref text_object(std::string_view text);

// The answer of a reading rule: an int, a float, None, or Ellipsis (Unsure).
// Anything else is a broken rule: an internal failure.
Reading reading_of(PyObject* answer);

}  // namespace vesk::records
