#include "frame/native_error.hpp"

#include <cstdio>
#include <string>

#include "frame/binding.hpp"
#include "frame/internal_failure.hpp"

// PyErr_Fetch, PyErr_Restore and PyErr_NormalizeException are deprecated from
// CPython 3.12 on but behave the same; this file is their only user.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vesk {

namespace {

constexpr const char* panic_type_name = "_vesk_runtime.NativePanicError";
constexpr const char* panic_type_doc =
    "\n"
    "The exception raised when native code called from Python fails internally.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so\n"
    "that handlers for ordinary errors do not swallow it: it normally reaches\n"
    "the top of the stack and ends the interpreter.\n";

PyObject* panic_type_slot = nullptr;

NativeError::Normalized fetch_normalized() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

void restore_triple(Ref type, Ref value, Ref traceback) {
  PyErr_Restore(type.release(), value.release(), traceback.release());
}

// Sets the builder's exception and takes it back normalised.
NativeError::Normalized run_builder(NativeError::Deferred& deferred) {
  NativeError::Built built = deferred.build();
  PyErr_SetObject(built.type.get(), built.argument.get());
  return fetch_normalized();
}

[[noreturn]] void resume_panic(Ref type, Ref value, Ref traceback) {
  PyObject* raw_type = type.release();
  PyObject* raw_value = value.release();
  PyObject* raw_traceback = traceback.release();
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
  type = Ref::steal(raw_type);
  value = Ref::steal(raw_value);
  traceback = Ref::steal(raw_traceback);
  std::string message = "Unwrapped panic from Python code";
  if (value) {
    if (Ref text = Ref::steal(PyObject_Str(value.get()))) {
      message = display_object(text.get());
    } else {
      PyErr_Clear();
    }
  }
  std::fputs(
      "_vesk: resuming a native failure whose NativePanicError was fetched back from Python code\n"
      "Python stack trace below:\n",
      stderr);
  std::fflush(stderr);
  restore_triple(std::move(type), std::move(value), std::move(traceback));
  PyErr_PrintEx(0);
  resume_internal_failure(std::move(message));
}

}  // namespace

PyObject* native_panic_error_type() {
  if (panic_type_slot != nullptr) return panic_type_slot;
  PyObject* made =
      PyErr_NewExceptionWithDoc(panic_type_name, panic_type_doc, PyExc_BaseException, nullptr);
  if (made == nullptr) {
    PyErr_Print();
    internal_failure("Failed to initialize new exception type.");
  }
  Ref owned = Ref::steal(made);
  if (panic_type_slot == nullptr) panic_type_slot = owned.release();
  return panic_type_slot;
}

NativeError NativeError::with_message(PyObject* type, std::string message) {
  return NativeError(Deferred{[type, message = std::move(message)]() -> Built {
    return {Ref::borrow(type),
            must_succeed(PyUnicode_FromStringAndSize(message.data(),
                                                     static_cast<Py_ssize_t>(message.size())))};
  }});
}

NativeError::Normalized& NativeError::normalize() {
  if (auto* deferred = std::get_if<Deferred>(&form_)) {
    form_ = run_builder(*deferred);
  } else if (auto* fetched = std::get_if<Fetched>(&form_)) {
    PyObject* type = fetched->type.release();
    PyObject* value = fetched->value.release();
    PyObject* traceback = fetched->traceback.release();
    PyErr_NormalizeException(&type, &value, &traceback);
    form_ = Normalized{Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
  }
  return std::get<Normalized>(form_);
}

NativeError::Normalized& normalize_native_error(NativeError& error) { return error.normalize(); }

NativeError fetch_native_error() {
  PyObject* raw_type = nullptr;
  PyObject* raw_value = nullptr;
  PyObject* raw_traceback = nullptr;
  PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
  Ref type = Ref::steal(raw_type);
  Ref value = Ref::steal(raw_value);
  Ref traceback = Ref::steal(raw_traceback);
  if (!type) {
    return NativeError::with_message(PyExc_SystemError,
                                     "attempted to fetch exception but none was set");
  }
  if (type.get() == native_panic_error_type()) {
    resume_panic(std::move(type), std::move(value), std::move(traceback));
  }
  return NativeError(NativeError::Fetched{std::move(type), std::move(value), std::move(traceback)});
}

void discard_native_error() {
  if (PyErr_Occurred() == nullptr) return;
  NativeError dropped = fetch_native_error();
}

void swallow_ordinary_error() {
  if (PyErr_Occurred() == nullptr) return;
  if (PyErr_ExceptionMatches(PyExc_Exception) != 0) return discard_native_error();
  throw AbandonedCall(fetch_native_error());
}

void answer_signals() {
  if (PyErr_CheckSignals() < 0) throw AbandonedCall(fetch_native_error());
}

void restore_native_error(NativeError error) {
  if (auto* fetched = std::get_if<NativeError::Fetched>(&error.form())) {
    restore_triple(std::move(fetched->type), std::move(fetched->value),
                   std::move(fetched->traceback));
    return;
  }
  NativeError::Normalized& normalized = error.normalize();
  restore_triple(std::move(normalized.type), std::move(normalized.value),
                 std::move(normalized.traceback));
}

void api_call_failed(SourceLocation where) {
  const bool out_of_memory =
      PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
  PyErr_Print();
  if (out_of_memory) {
    std::fprintf(stderr, "_vesk: internal failure at %s:%u: Python API call failed\n",
                 where.file_name(), static_cast<unsigned>(where.line()));
    throw InternalFailure("Python API call failed", where, /*out_of_memory=*/true);
  }
  internal_failure("Python API call failed", where);
}

}  // namespace vesk
