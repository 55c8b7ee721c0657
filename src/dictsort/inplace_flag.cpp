/*
 * Reads the `inplace` argument. A missing argument is false and an exact bool gives its own value.
 * A NumPy boolean is recognized by the text of its type's module and name, without importing
 * NumPy, and converted through the type's nb_bool slot. Any other object fails with a TypeError
 * labelled with the argument's name.
 */
#include "dictsort/inplace_flag.hpp"

#include <optional>
#include <string>

#include "frame/binding.hpp"
#include "frame/interned.hpp"
#include "frame/text.hpp"

namespace vesk {

namespace {

// The type's attribute as UTF-8, or nothing; every error is dropped.
std::optional<std::string> type_attribute(PyTypeObject* type, InternedName name) {
  Ref value = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), interned(name)));
  if (!value) {
    swallow_ordinary_error();
    return std::nullopt;
  }
  std::optional<std::string_view> text = utf8_text(value.get());
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A type whose module or name can't be read or isn't text counts as not NumPy, because
// type_attribute drops the error.
bool is_numpy_boolean(PyTypeObject* type) {
  const std::optional<std::string> module = type_attribute(type, InternedName::Module);
  if (!module || *module != "numpy") return false;
  const std::optional<std::string> name = type_attribute(type, InternedName::Name);
  return name && (*name == "bool_" || *name == "bool");
}

Result<bool> read_numpy_boolean(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  // A NumPy-named type without nb_bool gets the same message as a bool() call on it would give.
  if (type->tp_as_number == nullptr || type->tp_as_number->nb_bool == nullptr) {
    return fail(wrap_argument_error(
        "inplace", NativeError::with_message(PyExc_TypeError,
                                             "object of type '" +
                                                 display_object(reinterpret_cast<PyObject*>(type)) +
                                                 "' does not define a '__bool__' conversion")));
  }
  // nb_bool returns 0 or 1, or -1 with an exception pending. The default arm fetches that
  // exception and labels it with "inplace".
  switch (type->tp_as_number->nb_bool(object)) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      return fail(wrap_argument_error("inplace", fetch_native_error()));
  }
}

}  // namespace

Result<bool> read_inplace(PyObject* inplace) {
  if (inplace == nullptr) return false;
  if (Py_IS_TYPE(inplace, &PyBool_Type)) return inplace == Py_True;
  if (is_numpy_boolean(Py_TYPE(inplace))) return read_numpy_boolean(inplace);
  return fail(wrap_argument_error("inplace", conversion_type_error(inplace, TargetKind::Boolean)));
}

}  // namespace vesk
