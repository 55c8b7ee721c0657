// Reading interpreter strings as UTF-8, and objects as text for messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frame/python.hpp"

namespace vesk {

// The UTF-8 text of a str (or subclass), borrowed from the string object;
// nothing for any other object or a str without a UTF-8 form (a lone
// surrogate), whose error is dropped.
std::optional<std::string_view> utf8_text(PyObject* object);

// The text of an object inside a message (its str(), lone surrogates turned
// into U+FFFD), with fallbacks for unprintable ones.
std::string display_object(PyObject* object);

}  // namespace vesk
