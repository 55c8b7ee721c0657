// read_number(text), read_date(text), is_placeholder(text): one text read
// by the native reading rules.
#include <string>

#include "frame/call_guarded.hpp"
#include "frame/text.hpp"
#include "reading/core/date_format.hpp"
#include "reading/core/date_reading.hpp"
#include "reading/core/missing.hpp"
#include "reading/core/number_reading.hpp"
#include "reading/entry_points.hpp"

namespace vesk::reading {

namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

Result<std::string_view> text_of(PyObject* object) {
  const std::optional<std::string_view> text = utf8_text(object);
  if (!text) {
    return fail(NativeError::with_message(PyExc_TypeError, "expected a str with a UTF-8 form"));
  }
  return *text;
}

// Builds a Python int through its decimal text, which lets the value exceed the 64 bits of
// PyLong_FromLongLong. The negation is written as -(value + 1) + 1, so the most negative value
// never overflows. Digits are inserted at the front, most significant last: for -1205 the
// magnitude 1205 gives "5", "05", "205", "1205", and then "-1205".
Ref integer_object(Int128 value) {
  std::string digits;
  const bool negative = value < 0;
  Uint128 magnitude = negative ? static_cast<Uint128>(-(value + 1)) + 1 : static_cast<Uint128>(value);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), '-');
  return must_succeed(PyLong_FromString(digits.c_str(), nullptr, 10));
}

Result<Ref> number(PyObject* object) {
  Result<std::string_view> text = text_of(object);
  if (!text) return fail(std::move(text.error()));
  const Number found = read_number(*text);
  switch (found.kind) {
    case Number::Kind::Int:
      return must_succeed(PyLong_FromLongLong(found.integer));
    case Number::Kind::Float:
      return must_succeed(PyFloat_FromDouble(found.real));
    case Number::Kind::Wide:
      // A Wide integer lies beyond 64 bits but within 10^19 in magnitude, so the double converts
      // to Int128 without loss, and adding the residue gives the exact integer.
      return integer_object(static_cast<Int128>(found.real) + found.residue);
    case Number::Kind::None:
      break;
  }
  // None is the result both for a text that reads as no number and for any kind not handled above.
  return Ref::borrow(Py_None);
}

Result<Ref> date(PyObject* args) {
  PyObject* object = nullptr;
  const char* format_text = nullptr;
  Py_ssize_t format_size = 0;
  // The "z#" code makes the date format optional and lets None stand for it, leaving format_text
  // null.
  if (!PyArg_ParseTuple(args, "O|z#:read_date", &object, &format_text, &format_size)) {
    return fail(fetch_native_error());
  }
  Result<std::string_view> text = text_of(object);
  if (!text) return fail(std::move(text.error()));
  std::optional<DateFormat> format;
  if (format_text != nullptr) {
    format = DateFormat::compile(std::string_view(format_text, static_cast<std::size_t>(format_size)));
    if (!format) {
      return fail(NativeError::with_message(PyExc_NotImplementedError,
                                            "the date format has directives read only by Python"));
    }
  }
  // Without a format, a null pointer is passed.
  const DateReading found = read_date(*text, format ? &*format : nullptr);
  switch (found.kind) {
    case DateReading::Kind::Moment:
      return must_succeed(PyLong_FromLongLong(found.moment));
    case DateReading::Kind::Ambiguous:
      return fail(NativeError::with_message(PyExc_ValueError,
                                            "day and month could be swapped: give a date format"));
    case DateReading::Kind::None:
      break;
  }
  return Ref::borrow(Py_None);
}

Result<Ref> placeholder(PyObject* object) {
  Result<std::string_view> text = text_of(object);
  if (!text) return fail(std::move(text.error()));
  return Ref::borrow(is_placeholder(*text) ? Py_True : Py_False);
}

}  // namespace

// The module argument is not used; only the text is read.
PyObject* read_number_entry(PyObject*, PyObject* text) noexcept {
  return call_guarded([&] { return number(text); });
}

PyObject* read_date_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return date(args); });
}

PyObject* is_placeholder_entry(PyObject*, PyObject* text) noexcept {
  return call_guarded([&] { return placeholder(text); });
}

}  // namespace vesk::reading
