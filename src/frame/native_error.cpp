/*
 * Moves errors between the interpreter's error indicator and NativeError values: it fetches the
 * pending exception, turns a message error into a real exception, and restores either form. The
 * NativePanicError type is created lazily, and extension modules share it through the
 * interpreter's state dictionary. A panic fetched back from Python code is printed and rethrown as
 * an internal failure instead of being returned. The helpers at the end either drop ordinary
 * errors or abandon the call, and report failed must-succeed calls.
 */
#include "frame/native_error.hpp"

#include <cstdio>
#include <string>

#include "frame/internal_failure.hpp"
#include "frame/text.hpp"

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

// Holds a reference to the panic type for the process; it stays null until the first use.
PyObject* panic_type_slot = nullptr;

// Takes the pending exception as it is.
NativeError::Raised fetch_raised() {
  // PyErr_Fetch leaves all three null when nothing is pending, and the traceback is often null
  // even when an exception is set.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

// Takes str(value) as the message. If that fails, its own exception is cleared so that nothing
// stays pending.
[[noreturn]] void resume_panic(NativeError panic) {
  const NativeError::Raised& raised = panic.normalize();
  std::string message = "Unwrapped panic from Python code";
  if (raised.value) {
    if (Ref text = Ref::steal(PyObject_Str(raised.value.get()))) {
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
  std::move(panic).restore();
  // Prints the restored panic with its traceback and clears the indicator; the argument 0 leaves
  // the sys.last_* variables unset.
  PyErr_PrintEx(0);
  // Throws silently, because the diagnostic has just been printed.
  resume_internal_failure(std::move(message));
}

}  // namespace

PyObject* native_panic_error_type() {
  if (panic_type_slot != nullptr) return panic_type_slot;
  // Each extension module of the package is linked with its own copy of
  // this slot. They share one type through the interpreter's dictionary for
  // extension state, under the type's name: whichever module needs the type
  // first makes it, the others find it there.
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (shared != nullptr) {
    // PyDict_GetItemString returns a borrowed reference and suppresses lookup errors, so a failed
    // lookup also leads to creating the type.
    if (PyObject* found = PyDict_GetItemString(shared, panic_type_name)) {
      panic_type_slot = Ref::borrow(found).release();
      return panic_type_slot;
    }
  }
  Ref owned = Ref::steal(
      PyErr_NewExceptionWithDoc(panic_type_name, panic_type_doc, PyExc_BaseException, nullptr));
  if (!owned ||
      (shared != nullptr && PyDict_SetItemString(shared, panic_type_name, owned.get()) < 0)) {
    // A NativeError cannot be returned here, since a panic error needs this very type; the pending
    // exception is printed, which clears it, and an internal failure is thrown.
    PyErr_Print();
    internal_failure("Failed to initialize new exception type.");
  }
  // If the slot was filled meanwhile, the first type is kept and this one's reference is dropped
  // with `owned`.
  if (panic_type_slot == nullptr) panic_type_slot = owned.release();
  return panic_type_slot;
}

NativeError::Raised& NativeError::normalize() {
  if (auto* message = std::get_if<Message>(&form_)) {
    Ref text = make_str(message->text);
    // A message error becomes a real exception by setting it and fetching it back at once. A null
    // type stands for NativePanicError.
    PyErr_SetObject(message->type != nullptr ? message->type : native_panic_error_type(),
                    text.get());
    form_ = fetch_raised();
  }
  Raised& raised = std::get<Raised>(form_);
  if (!normalized_) {
    PyObject* type = raised.type.release();
    PyObject* value = raised.value.release();
    PyObject* traceback = raised.traceback.release();
    // PyErr_NormalizeException may replace any of the three pointers, so ownership is handed over
    // first and taken back afterwards.
    PyErr_NormalizeException(&type, &value, &traceback);
    raised = {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
    // Set so that later calls do no further work.
    normalized_ = true;
  }
  return raised;
}

void NativeError::restore() && {
  // A raised error goes back exactly as it was fetched, normalised or not; only a message error is
  // built here.
  Raised& raised = std::holds_alternative<Raised>(form_) ? std::get<Raised>(form_) : normalize();
  PyErr_Restore(raised.type.release(), raised.value.release(), raised.traceback.release());
}

NativeError fetch_native_error() {
  // Fetched first, so the indicator is clear before native_panic_error_type, which may call into
  // the interpreter.
  NativeError::Raised raised = fetch_raised();
  if (!raised.type) {
    return NativeError::with_message(PyExc_SystemError,
                                     "attempted to fetch exception but none was set");
  }
  const bool panic = raised.type.get() == native_panic_error_type();
  NativeError error(std::move(raised));
  // The comparison is by identity, so a subclass of the panic type is returned as an ordinary
  // error.
  if (panic) resume_panic(std::move(error));
  return error;
}

void discard_native_error() {
  if (PyErr_Occurred() == nullptr) return;
  // Fetching clears the indicator, and a panic throws from inside it; otherwise the error's
  // references are released when `dropped` goes out of scope.
  NativeError dropped = fetch_native_error();
}

void swallow_ordinary_error() {
  if (PyErr_Occurred() == nullptr) return;
  // Trace: a pending ValueError derives from Exception and is dropped. A KeyboardInterrupt derives
  // only from BaseException and becomes AbandonedCall. NativePanicError also fails this test, so
  // it reaches fetch_native_error, which resumes it.
  if (PyErr_ExceptionMatches(PyExc_Exception) != 0) return discard_native_error();
  throw AbandonedCall(fetch_native_error());
}

void answer_signals() {
  // PyErr_CheckSignals returns -1 only when a handler raised, and leaves that exception set.
  if (PyErr_CheckSignals() < 0) throw AbandonedCall(fetch_native_error());
}

void api_call_failed(SourceLocation where) {
  // Checked before PyErr_Print, which clears the indicator.
  const bool out_of_memory =
      PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
  PyErr_Print();
  if (out_of_memory) {
    std::fprintf(stderr, "_vesk: internal failure at %s:%u: Python API call failed\n",
                 where.file_name(), static_cast<unsigned>(where.line()));
    // Carries the out-of-memory flag, so raise_outcome can still report MemoryError through
    // PyErr_NoMemory.
    throw InternalFailure("Python API call failed", where, /*out_of_memory=*/true);
  }
  internal_failure("Python API call failed", where);
}

}  // namespace vesk
