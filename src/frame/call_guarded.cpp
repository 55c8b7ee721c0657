/*
 * Turns whatever a guarded body threw into a NativeError, then hands the body's outcome to the
 * interpreter's error indicator. error_from_current_exception must run inside a catch block: it
 * rethrows the exception being handled and sorts it by type. raise_outcome either passes a
 * success's reference to the interpreter or restores the error. If either step itself throws, the
 * process is ended with a line on standard error.
 */
#include "frame/call_guarded.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace vesk::detail {

namespace {

// Nothing may leave an entry point except through the interpreter's error
// indicator; what cannot be reported there ends the process.
[[noreturn]] void abort_at_boundary(const char* what) noexcept {
  // Written and flushed before abort, because abort does not flush stdio buffers.
  std::fprintf(stderr, "_vesk: uncaught panic at ffi boundary: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// A byte count of zero means the size is not known, as for a plain std::bad_alloc.
NativeError memory_error(std::size_t bytes) {
  return NativeError::with_message(
      PyExc_MemoryError, bytes == 0
                             ? std::string("memory allocation failed")
                             : "memory allocation of " + std::to_string(bytes) + " bytes failed");
}

}  // namespace

NativeError error_from_current_exception() noexcept {
  // `what` is reassigned before each step that can throw, so the abort message names the step that
  // was in progress.
  const char* what = "could not record an unknown exception";
  try {
    try {
      // Rethrows the exception currently being handled; called with none active, this would call
      // std::terminate.
      throw;
    } catch (AbandonedCall& abandoned) {
      return abandoned.take_error();
    } catch (const InternalFailure& failure) {
      what = "could not record an internal failure";
      std::string message = failure.message();
      // An InternalFailure with an empty message still yields a readable NativePanicError.
      if (message.empty()) message = "native code failed without giving a reason";
      return NativeError::panic(std::move(message));
    } catch (const AllocationFailure& failure) {
      what = "could not record a failed allocation";
      return memory_error(failure.bytes());
    } catch (const std::bad_alloc&) {
      what = "could not record a failed allocation";
      return memory_error(0);
    } catch (...) {
      return NativeError::panic("native code failed with an unknown exception");
    }
  } catch (...) {
    // Building the error can itself throw, for instance when the message string is copied or a
    // MemoryError text is assembled.
    abort_at_boundary(what);
  }
}

PyObject* raise_outcome(Result<Ref> outcome) noexcept {
  try {
    // On success, release passes the new reference to the interpreter as the return value.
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
