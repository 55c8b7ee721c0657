#include "records/python_values.hpp"

#include "frame/internal_failure.hpp"
#include "frame/native_error.hpp"

namespace vesk::records {

Ref text_object(std::string_view text) {
  // The input was checked to be UTF-8, so decoding cannot fail but for memory.
  return must_succeed(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

Reading reading_of(PyObject* answer) {
  if (answer == Py_None) return Reading::none();
  if (answer == Py_Ellipsis) return Reading::unsure();
  if (PyFloat_CheckExact(answer)) return Reading::real(PyFloat_AS_DOUBLE(answer));
  if (PyLong_CheckExact(answer)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(answer, &overflow);
    if (overflow == 0) {
      if (value == -1 && PyErr_Occurred()) api_call_failed();
      return Reading::integer(value);
    }
  }
  internal_failure("a reading rule gave no int, float, None or Ellipsis");
}

}  // namespace vesk::records
