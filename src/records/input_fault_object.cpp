/*
 * Builds the InputFault struct sequence that tells Python about a mistake in the input.
 * add_input_fault_type must run before input_fault_object, which fills instances of the type it
 * stores. Offsets into the text become lines and bytes counted from 1, and text and span are None
 * for kinds they do not apply to.
 */
#include "records/input_fault_object.hpp"

#include <algorithm>

#include "records/python_values.hpp"

namespace vesk::records {

namespace {

PyStructSequence_Field fault_fields[] = {
    {"kind", "what is wrong: not_utf8, quote_expected, unclosed_quote, carriage_return, "
             "field_count or ambiguous_date"},
    {"record_line", "the line (from 1) the record with the mistake starts on"},
    {"line", "the line the mistake is on"},
    {"byte", "where on that line (from 1)"},
    {"fields", "field_count: the record's fields"},
    {"width", "field_count: the first record's fields"},
    {"backslash_quote", "whether the record's lines up to the mistake hold a backslash before a quote"},
    {"column", "ambiguous_date: the sort column (from 0)"},
    {"text", "ambiguous_date: the value as written, else None"},
    {"span", "unread_line, absent_column: (begin, end), the bytes of the input (its byte order "
             "mark included) in which the reference reader finds the mistake, else None"},
    {nullptr, nullptr},
};

// The last member is the number of fields visible in the tuple form: all 10 above, as many as the
// loop below fills.
PyStructSequence_Desc fault_description = {
    "vesk._records.InputFault",
    "A mistake in the input that ends the command, as the message about it needs it.",
    fault_fields,
    10,
};

// The type, made once with the module (which is never unloaded).
PyObject* fault_type = nullptr;

// AbsentColumn falls through to the return after the switch, so every path returns a name.
const char* kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::NotUtf8:
      return "not_utf8";
    case FaultKind::QuoteExpected:
      return "quote_expected";
    case FaultKind::UnclosedQuote:
      return "unclosed_quote";
    case FaultKind::CarriageReturnAlone:
      return "carriage_return";
    case FaultKind::FieldCount:
      return "field_count";
    case FaultKind::AmbiguousDate:
      return "ambiguous_date";
    case FaultKind::UnreadLine:
      return "unread_line";
    case FaultKind::AbsentColumn:
      break;
  }
  return "absent_column";
}

Ref size_object(std::size_t value) {
  return must_succeed(PyLong_FromSize_t(value));
}

}  // namespace

// A later call reuses the type from the first, so it is built once per process.
bool add_input_fault_type(PyObject* module) noexcept {
  if (fault_type == nullptr) {
    fault_type = reinterpret_cast<PyObject*>(PyStructSequence_NewType(&fault_description));
    if (fault_type == nullptr) return false;
  }
  return PyModule_AddObjectRef(module, "InputFault", fault_type) == 0;
}

Ref input_fault_object(std::string_view text, const InputFault& fault, std::size_t bom) {
  Ref object = must_succeed(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(fault_type)));
  // Clamped to the text's length, so the line, byte and span never start past the end.
  const std::size_t at = std::min(fault.at, text.size());
  // Values go in fault_fields order, by index. The byte counts from 1: offset 25 on a line
  // starting at 20 gives 6. Span offsets get bom added because text begins after the byte order
  // mark: bom 3 and record 0 give begin 3.
  Ref values[] = {
      must_succeed(PyUnicode_FromString(kind_name(fault.kind))),
      size_object(line_of(text, fault.record)),
      size_object(line_of(text, at)),
      size_object(at - line_start(text, at) + 1),
      size_object(fault.fields),
      size_object(fault.width),
      Ref::borrow(backslash_quote_before(text, fault) ? Py_True : Py_False),
      size_object(fault.column),
      fault.kind == FaultKind::AmbiguousDate ? text_object(fault.text) : Ref::borrow(Py_None),
      fault.kind == FaultKind::UnreadLine || fault.kind == FaultKind::AbsentColumn
          ? must_succeed(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(bom + fault.record),
                                       static_cast<Py_ssize_t>(bom + at)))
          : Ref::borrow(Py_None),
  };
  for (Py_ssize_t i = 0; i < 10; ++i) {
    // PyStructSequence_SetItem steals the reference, so each Ref gives up ownership to it.
    PyStructSequence_SetItem(object.get(), i, values[i].release());
  }
  return object;
}

}  // namespace vesk::records
