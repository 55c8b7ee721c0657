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

}  // namespace

NativeError error_from_internal_failure(const InternalFailure& failure) {
  try {
    std::string message = failure.message();
    if (message.empty()) message = "native code failed without giving a reason";
    return NativeError::panic(std::move(message));
  } catch (...) {
    abort_at_boundary("could not record an internal failure");
  }
}

NativeError error_from_allocation_failure(std::size_t bytes) {
  try {
    std::string message = bytes == 0 ? std::string("memory allocation failed")
                                     : "memory allocation of " + std::to_string(bytes) +
                                           " bytes failed";
    return NativeError::with_message(PyExc_MemoryError, std::move(message));
  } catch (...) {
    abort_at_boundary("could not record a failed allocation");
  }
}

NativeError error_from_unknown_exception() {
  try {
    return NativeError::panic("native code failed with an unknown exception");
  } catch (...) {
    abort_at_boundary("could not record an unknown exception");
  }
}

PyObject* raise_outcome(Result<Ref> outcome) noexcept {
  try {
    if (outcome) return outcome->release();
    std::move(outcome).error().restore();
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
