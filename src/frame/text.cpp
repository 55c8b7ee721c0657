/*
 * Turns objects into UTF-8 text for messages: display_object takes str(), and utf8_replacing
 * repairs a str with no direct UTF-8 form; a failure at any step gives a fixed placeholder text.
 */
#include "frame/text.hpp"

#include "frame/interned.hpp"
#include "frame/native_error.hpp"

namespace vesk {

namespace {

// UTF-8 of a str, with lone surrogates turned into U+FFFD.
std::string utf8_replacing(PyObject* text) {
  if (std::optional<std::string_view> direct = utf8_text(text)) return std::string(*direct);
  // Lone surrogates survive the surrogatepass encoding as bytes; decoding those bytes with
  // "replace" turns each one into U+FFFD.
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
  if (!bytes) {
    discard_native_error();
    return "<unprintable object>";
  }
  Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()),
                                                PyBytes_GET_SIZE(bytes.get()), "replace"));
  if (!decoded) {
    discard_native_error();
    return "<unprintable object>";
  }
  std::optional<std::string_view> repaired = utf8_text(decoded.get());
  return repaired ? std::string(*repaired) : std::string("<unprintable object>");
}

}  // namespace

std::optional<std::string_view> utf8_text(PyObject* object) {
  if (!PyUnicode_Check(object)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) {
    discard_native_error();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::string display_object(PyObject* object) {
  if (Ref text = Ref::steal(PyObject_Str(object))) return utf8_replacing(text.get());
  // When str() fails, its exception is reported as unraisable, and the type's __name__ is shown in
  // its place.
  PyErr_WriteUnraisable(object);
  Ref name = Ref::steal(
      PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(object)), interned(InternedName::Name)));
  if (!name) {
    discard_native_error();
    return "<unprintable object>";
  }
  if (!PyUnicode_Check(name.get())) return "<unprintable object>";
  // The name goes through display_object again, so a type name that holds lone surrogates is
  // repaired in the same way.
  return "<unprintable " + display_object(name.get()) + " object>";
}

}  // namespace vesk
