// NativeError: the error value every fallible native step returns until
// call_guarded hands it to the interpreter. No exception stays pending in
// the interpreter while native code works: every failed interpreter call is
// followed at once by fetch_native_error().
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "frame/expected.hpp"
#include "frame/pyref.hpp"
#include "frame/source_location.hpp"

namespace vesk {

// An error in one of two forms. A message error is an exception type and a
// text; it builds no Python object until it is raised or normalised. A raised
// error is the interpreter's exception exactly as it was fetched, and is
// restored so unless it was normalised meanwhile.
class NativeError {
 public:
  struct Raised {
    Ref type, value, traceback;
  };

  // A fixed text under a built-in exception type (TypeError, SystemError, ...).
  static NativeError with_message(PyObject* type, std::string message) {
    return NativeError(Message{type, std::move(message)});
  }
  // A fixed text under NativePanicError.
  static NativeError panic(std::string message) {
    return with_message(nullptr, std::move(message));
  }
  explicit NativeError(Raised raised) : form_(std::move(raised)) {}

  // Turns this error, in place, into a normalised exception; returns it.
  Raised& normalize();
  // Consumes the error and makes it the interpreter's current exception.
  void restore() &&;

 private:
  struct Message {
    PyObject* type;  // null: NativePanicError
    std::string text;
  };
  explicit NativeError(Message message) : form_(std::move(message)) {}

  std::variant<Message, Raised> form_;
  bool normalized_ = false;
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

// The rule for interpreter calls that must not fail: prints the pending
// exception and raises the internal failure "Python API call failed".
[[noreturn]] void api_call_failed(SourceLocation where = SourceLocation::current());

// Checks a must-succeed interpreter call that returns a new reference.
inline Ref must_succeed(PyObject* result, SourceLocation where = SourceLocation::current()) {
  if (result == nullptr) api_call_failed(where);
  return Ref::steal(result);
}

// A new str of the UTF-8 text; a must-succeed call.
inline Ref make_str(std::string_view text, SourceLocation where = SourceLocation::current()) {
  return must_succeed(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

// The NativePanicError type, created on first use and kept for the process.
PyObject* native_panic_error_type();

}  // namespace vesk
