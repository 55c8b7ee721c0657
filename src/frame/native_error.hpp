// NativeError: the error value every fallible native step returns until
// call_guarded hands it to the interpreter. No exception stays pending in
// the interpreter while native code works: every failed interpreter call is
// followed at once by fetch_native_error().
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "frame/expected.hpp"
#include "frame/move_only_function.hpp"
#include "frame/pyref.hpp"
#include "frame/source_location.hpp"

namespace vesk {

class NativeError {
 public:
  // An exception type and its argument value, both new references.
  struct Built {
    Ref type;
    Ref argument;
  };
  // Builds the exception only when it is raised or normalised.
  struct Deferred {
    MoveOnlyFunction<Built()> build;
  };
  // Exactly as PyErr_Fetch returned them.
  struct Fetched {
    Ref type, value, traceback;
  };
  struct Normalized {
    Ref type, value, traceback;
  };

  explicit NativeError(Deferred form) : form_(std::move(form)) {}
  explicit NativeError(Fetched form) : form_(std::move(form)) {}
  explicit NativeError(Normalized form) : form_(std::move(form)) {}

  // A fixed text under the given exception type (TypeError, SystemError, ...).
  static NativeError with_message(PyObject* type, std::string message);

  // Turns this error, in place, into the Normalized form; returns it.
  Normalized& normalize();
  std::variant<Deferred, Fetched, Normalized>& form() noexcept { return form_; }

 private:
  std::variant<Deferred, Fetched, Normalized> form_;
};

template <class T>
using Result = Expected<T, NativeError>;
using Status = Expected<void, NativeError>;

inline Unexpected<NativeError> fail(NativeError error) {
  return Unexpected<NativeError>(std::move(error));
}

// Takes the interpreter's pending exception. With none pending, a SystemError
// "attempted to fetch exception but none was set". A NativePanicError coming
// back from Python code is resumed as an internal failure (it throws).
NativeError fetch_native_error();

// Takes the pending exception, if any, and drops it. A NativePanicError is
// never dropped: it resumes as an internal failure.
void discard_native_error();

// An exception raised by user code that is not an ordinary error
// (KeyboardInterrupt, SystemExit, any other BaseException that does not
// derive from Exception): it abandons the whole call. Thrown through the
// native work and caught by call_guarded, which raises it as it is.
class AbandonedCall : public std::exception {
 public:
  explicit AbandonedCall(NativeError error) : error_(std::move(error)) {}
  const char* what() const noexcept override { return "call abandoned by user code"; }
  NativeError take_error() { return std::move(error_); }

 private:
  NativeError error_;
};

// Drops a pending ordinary exception (an Exception subclass), as the calls
// that tolerate failing user code do; anything else pending abandons the
// call (throws AbandonedCall), and a NativePanicError resumes as an internal
// failure.
void swallow_ordinary_error();

// Runs the interpreter's pending signal handlers (only the main thread has
// any); an exception they raise, such as the KeyboardInterrupt of Ctrl-C,
// abandons the call. Cheap, but long native loops call it only every few
// thousand steps.
void answer_signals();

// Consumes the error and makes it the interpreter's current exception.
void restore_native_error(NativeError error);

NativeError::Normalized& normalize_native_error(NativeError& error);

// The rule for interpreter calls that must not fail: prints the pending
// exception and raises the internal failure "Python API call failed".
[[noreturn]] void api_call_failed(SourceLocation where = SourceLocation::current());

// Checks a must-succeed interpreter call that returns a new reference.
inline Ref must_succeed(PyObject* result,
                        SourceLocation where = SourceLocation::current()) {
  if (result == nullptr) api_call_failed(where);
  return Ref::steal(result);
}

// The NativePanicError type, created on first use and kept for the process.
PyObject* native_panic_error_type();

}  // namespace vesk
