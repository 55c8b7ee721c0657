#include "dictsort/columns.hpp"

#include <optional>

#include "frame/text.hpp"

namespace vesk {

namespace {

// Any other sequence: every element must be text, or the whole argument is void.
ColumnList read_sequence_columns(PyObject* sequence) {
  ColumnList columns;
  const Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) {
    swallow_ordinary_error();
  } else {
    columns.reserve(static_cast<std::size_t>(size));
  }
  Ref iterator = Ref::steal(PyObject_GetIter(sequence));
  if (!iterator) {
    swallow_ordinary_error();
    return {};
  }
  while (Ref element = Ref::steal(PyIter_Next(iterator.get()))) {
    const std::optional<std::string_view> text = utf8_text(element.get());
    if (!text) return {};
    columns.push_back(parse_column(*text));
  }
  if (PyErr_Occurred() != nullptr) {
    swallow_ordinary_error();
    return {};
  }
  return columns;
}

}  // namespace

ColumnSpec parse_column(std::string_view text) {
  if (!text.empty() && text.front() == '-') return {std::string(text.substr(1)), true};
  return {std::string(text), false};
}

ColumnList read_columns(PyObject* columns) {
  ColumnList result;
  if (PyUnicode_Check(columns)) {
    // A str without a UTF-8 form gives no columns.
    if (const std::optional<std::string_view> text = utf8_text(columns)) {
      result.push_back(parse_column(*text));
    }
    return result;
  }
  if (PyList_Check(columns)) {
    result.reserve(static_cast<std::size_t>(PyList_GET_SIZE(columns)));
    // A text without a UTF-8 form makes an exception object; that allocation
    // may start the garbage collector, whose finalizers may change the list.
    // So each element is held while it is read, and the size read again.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(columns); ++i) {
      const Ref element = Ref::borrow(PyList_GET_ITEM(columns, i));
      if (const std::optional<std::string_view> text = utf8_text(element.get())) {
        result.push_back(parse_column(*text));
      }
    }
    return result;
  }
  if (!PySequence_Check(columns)) return result;
  return read_sequence_columns(columns);
}

}  // namespace vesk
