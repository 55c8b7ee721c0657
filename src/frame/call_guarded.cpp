#include "frame/call_guarded.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk::detail {

namespace {

// Nothing may leave an entry point except through the interpreter's error
// indicator; what cannot be reported there ends the process.
[[noreturn]] void abort_at_boundary(const char* what) noexcept {
  std::fprintf(stderr, "_vesk: uncaught panic at ffi boundary: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

NativeError message_error(PyObject* type, std::string message, bool as_tuple) {
  return NativeError(NativeError::Deferred{[type, as_tuple, message = std::move(message)]() {
    Ref text = must_succeed(
        PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    PyObject* exception_type = type != nullptr ? type : native_panic_error_type();
    if (!as_tuple) return NativeError::Built{Ref::borrow(exception_type), std::move(text)};
    Ref arguments = must_succeed(PyTuple_New(1));
    PyTuple_SET_ITEM(arguments.get(), 0, text.release());
    return NativeError::Built{Ref::borrow(exception_type), std::move(arguments)};
  }});
}

}  // namespace

NativeError error_from_internal_failure(const InternalFailure& failure) {
  try {
    std::string message = failure.message();
    if (message.empty()) message = "native code failed without giving a reason";
    return message_error(nullptr, std::move(message), /*as_tuple=*/true);
  } catch (...) {
    abort_at_boundary("could not record an internal failure");
  }
}

NativeError error_from_allocation_failure(std::size_t bytes) {
  try {
    std::string message = bytes == 0 ? std::string("memory allocation failed")
                                     : "memory allocation of " + std::to_string(bytes) +
                                           " bytes failed";
    return message_error(PyExc_MemoryError, std::move(message), /*as_tuple=*/false);
  } catch (...) {
    abort_at_boundary("could not record a failed allocation");
  }
}

NativeError error_from_unknown_exception() {
  try {
    return message_error(nullptr, "native code failed with an unknown exception",
                         /*as_tuple=*/true);
  } catch (...) {
    abort_at_boundary("could not record an unknown exception");
  }
}

PyObject* raise_outcome(Result<Ref> outcome) noexcept {
  try {
    if (outcome) return outcome->release();
    restore_native_error(std::move(outcome.error()));
    return nullptr;
  } catch (const InternalFailure& failure) {
    // Out of memory while building the exception: the interpreter keeps a
    // MemoryError that needs no allocation.
    if (failure.out_of_memory()) return PyErr_NoMemory();
    abort_at_boundary(failure.what());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    abort_at_boundary("unknown exception while raising an error");
  }
}

}  // namespace vesk::detail
