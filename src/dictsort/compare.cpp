/*
 * Orders a pair of cells through the interpreter. Each cell is turned into an object: a new int,
 * float or str made from the cell, or the table's own object for Object, Exact and None cells.
 * Rich comparison then tries less-than and, only if that is false, greater-than. An ordinary
 * exception raised by a comparison or by its truth test is dropped, and the pair counts as Equal.
 */
#include "dictsort/compare.hpp"

#include <optional>

#include "frame/native_error.hpp"

namespace vesk {

namespace {

// One rich-comparison test; nothing when it raised.
std::optional<bool> rich_test(PyObject* a, PyObject* b, int operation) {
  Ref answer = Ref::steal(PyObject_RichCompare(a, b, operation));
  if (!answer) {
    swallow_ordinary_error();
    return std::nullopt;
  }
  const int truth = PyObject_IsTrue(answer.get());
  answer.reset();
  // PyObject_IsTrue gives -1 when the answer's truth test raised, which counts like a comparison
  // that raised.
  if (truth < 0) {
    swallow_ordinary_error();
    return std::nullopt;
  }
  return truth == 1;
}

Ref object_for(const CellTable& table, const SortValue& cell) {
  switch (cell.kind()) {
    case SortValue::Kind::Int:
      return must_succeed(PyLong_FromLongLong(cell.as_int()));
    case SortValue::Kind::Float:
      return must_succeed(PyFloat_FromDouble(cell.as_float()));
    case SortValue::Kind::Str:
      return make_str(cell.as_str());
    case SortValue::Kind::Object:
      return Ref::borrow(object_of(cell));
    case SortValue::Kind::Exact:
      return Ref::borrow(table.exact_value(cell));
    case SortValue::Kind::None:
      break;
  }
  return Ref::borrow(Py_None);
}

}  // namespace

CompareResult compare_objects(PyObject* a, PyObject* b) {
  const std::optional<bool> less = rich_test(a, b, Py_LT);
  // A less-than that raised ends the comparison as Equal, without trying greater-than.
  if (!less) return CompareResult::Equal;
  if (*less) return CompareResult::Less;
  const std::optional<bool> greater = rich_test(a, b, Py_GT);
  // Two NaN floats fail both tests, so they count as Equal.
  return greater.value_or(false) ? CompareResult::Greater : CompareResult::Equal;
}

CompareResult compare_through_interpreter(const CellTable& table, const SortValue& a,
                                          const SortValue& b) {
  // The left object is made first; it is released on the way out if making
  // the right one fails.
  const Ref left = object_for(table, a);
  const Ref right = object_for(table, b);
  return compare_objects(left.get(), right.get());
}

}  // namespace vesk
