/*
 * Builds the OutOfOrder named tuple that Python receives when a check of the order finds a record
 * out of place. add_out_of_order_type must run first, at module initialization, because
 * out_of_order_object fills an instance of the type that it stores.
 */
#include "records/out_of_order_object.hpp"

#include "frame/native_error.hpp"

namespace vesk::records {

namespace {

PyStructSequence_Field out_of_order_fields[] = {
    {"record", "the record's number (from 0, the header not counted)"},
    {"begin", "where its bytes begin in the input (its byte order mark included)"},
    {"end", "where they end (after its line break, if it has one)"},
    {nullptr, nullptr},
};

PyStructSequence_Desc out_of_order_description = {
    "vesk._records.OutOfOrder",
    "The first record that sorts before the one above it, found by a check of the order.",
    out_of_order_fields,
    3,
};

// The type, made once with the module (which is never unloaded).
PyObject* out_of_order_type = nullptr;

}  // namespace

bool add_out_of_order_type(PyObject* module) noexcept {
  // The type is made only on the first call; any later call adds the same object to the new
  // module.
  if (out_of_order_type == nullptr) {
    out_of_order_type =
        reinterpret_cast<PyObject*>(PyStructSequence_NewType(&out_of_order_description));
    if (out_of_order_type == nullptr) return false;
  }
  // PyModule_AddObjectRef takes its own reference, so the global reference stays held.
  return PyModule_AddObjectRef(module, "OutOfOrder", out_of_order_type) == 0;
}

// Offsets are shifted by bom: with a 3-byte mark and a span of {0, 10}, begin is 3 and end is 13.
Ref out_of_order_object(std::size_t record, const RecordSpan& span, std::size_t bom) {
  Ref object =
      must_succeed(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(out_of_order_type)));
  // All three values are built before any is stored, so a failure leaves only Refs to drop.
  Ref values[] = {
      must_succeed(PyLong_FromSize_t(record)),
      must_succeed(PyLong_FromSize_t(bom + span.begin)),
      must_succeed(PyLong_FromSize_t(bom + span.end)),
  };
  for (Py_ssize_t i = 0; i < 3; ++i) {
    // SetItem steals the reference, hence the release.
    PyStructSequence_SetItem(object.get(), i, values[i].release());
  }
  return object;
}

}  // namespace vesk::records
