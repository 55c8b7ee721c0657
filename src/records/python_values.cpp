/*
 * Converts between Python objects and the native pipeline's values: input text to str, a reading
 * rule's answer to a Reading, and sort arguments to a Selection and a placement for missing
 * values.
 */
#include "records/python_values.hpp"

#include "frame/internal_failure.hpp"
#include "frame/native_error.hpp"

namespace vesk::records {

Ref text_object(std::string_view text) {
  // The input was checked to be UTF-8, so decoding cannot fail but for memory.
  return must_succeed(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

// Only exact int and float are accepted, so subclasses such as bool fall through to the internal
// failure, as does an int beyond the range of long long.
Reading reading_of(PyObject* answer) {
  if (answer == Py_None) return Reading::none();
  if (answer == Py_Ellipsis) return Reading::unsure();
  if (PyFloat_CheckExact(answer)) return Reading::real(PyFloat_AS_DOUBLE(answer));
  if (PyLong_CheckExact(answer)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(answer, &overflow);
    if (overflow == 0) {
      // -1 is also a valid value, so only a pending error marks a failure.
      if (value == -1 && PyErr_Occurred()) api_call_failed();
      return Reading::integer(value);
    }
  }
  internal_failure("a reading rule gave no int, float, None or Ellipsis");
}

Result<Selection> selection_of(PyObject* limit, bool unique) {
  Selection selection;
  selection.unique = unique;
  if (limit != Py_None) {
    const Py_ssize_t most = PyLong_AsSsize_t(limit);
    if (most == -1 && PyErr_Occurred()) return fail(fetch_native_error());
    if (most < 0) {
      return fail(NativeError::with_message(PyExc_ValueError, "the limit must not be negative"));
    }
    selection.limit = static_cast<std::size_t>(most);
  }
  return selection;
}

// 0 gives an empty inner optional (the direction decides), 1 gives false (first) and 2 gives true
// (last); any other number gives an empty outer optional.
std::optional<std::optional<bool>> missing_placement_of(int missing) {
  if (missing < 0 || missing > 2) return std::nullopt;
  return missing == 0 ? std::optional<bool>{} : std::optional<bool>{missing == 2};
}

}  // namespace vesk::records
