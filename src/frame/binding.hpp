// Argument binding for the vector calling convention with keywords, and the
// error texts all parameter conversions share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "frame/native_error.hpp"

namespace vesk {

struct CallSignature {
  std::string_view function_name;
  std::span<const std::string_view> parameter_names;
  std::size_t required_count;
  // Room for the parameter names as interned strs, one per name, all null
  // until the first keyword call fills them; they live for the process.
  // Keyword names in a call are nearly always these very objects.
  std::span<PyObject*> interned_names;
};

// One borrowed argument per parameter, null while empty.
using ArgumentSlots = std::span<PyObject*>;

namespace detail {
Status bind_any_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, const ArgumentSlots& slots);
Result<std::string_view> convert_any_text_argument(std::string_view parameter_name,
                                                   PyObject* object);
}  // namespace detail

// Fills the slots (all null on entry) from the call's argument vector. Inline
// for the commonest call, positional arguments only, which has nothing to
// check but their count. The slots are passed by reference: a span passed by
// value is copied through the stack on some compilers, a stall that costs a
// quarter of a short parse call.
inline Status bind_fastcall_arguments(const CallSignature& signature, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames,
                                      const ArgumentSlots& slots) {
  const auto given = static_cast<std::size_t>(nargs);
  if (kwnames == nullptr && given >= signature.required_count &&
      given <= signature.parameter_names.size()) {
    for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];
    return {};
  }
  return detail::bind_any_arguments(signature, args, nargs, kwnames, slots);
}

// The kinds a parameter can be converted to, each with one display word.
enum class TargetKind { Text, List, Boolean };

// TypeError "'<qualname>' object cannot be converted to '<word>'".
NativeError conversion_type_error(PyObject* object, TargetKind target);

// A plain TypeError gets the prefix "argument '<name>': "; anything else passes.
NativeError wrap_argument_error(std::string_view parameter_name, NativeError error);

// The UTF-8 text of a str argument, borrowed from the string object. Inline
// for a compact ASCII string (most texts), whose characters are its UTF-8
// form: PyUnicode_AsUTF8AndSize would return the same bytes.
inline Result<std::string_view> convert_text_argument(std::string_view parameter_name,
                                                      PyObject* object) {
  if (PyUnicode_Check(object) && PyUnicode_IS_COMPACT_ASCII(object)) {
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
  }
  return detail::convert_any_text_argument(parameter_name, object);
}

}  // namespace vesk
