// Reading interpreter strings as UTF-8.
#pragma once

#include <optional>
#include <string_view>

#include "frame/python.hpp"

namespace vesk {

// The UTF-8 text of a str (or subclass), borrowed from the string object;
// nothing for any other object or a str without a UTF-8 form (a lone
// surrogate), whose error is dropped.
std::optional<std::string_view> utf8_text(PyObject* object);

}  // namespace vesk
