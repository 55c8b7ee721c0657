// call_guarded: the frame of every entry point. The body returns a new
// reference or a NativeError; internal failures thrown anywhere inside are
// caught here and raised as NativePanicError; a failed native allocation is
// raised as MemoryError; an exception that abandoned the call (Ctrl-C, say)
// is raised as it is. Nothing leaves an entry point except through the
// interpreter's error indicator.
#pragma once

#include "frame/internal_failure.hpp"
#include "frame/native_error.hpp"

namespace vesk {

namespace detail {
// The error for the exception being handled: the one an abandoned call
// carries, NativePanicError for an internal failure, MemoryError for a failed
// native allocation. What cannot be recorded ends the process.
NativeError error_from_current_exception() noexcept;
// Raises the outcome of a body; anything thrown here ends the process.
PyObject* raise_outcome(Result<Ref> outcome) noexcept;
}  // namespace detail

template <class Body>
PyObject* call_guarded(Body&& body) noexcept {
  Result<Ref> outcome = [&]() noexcept -> Result<Ref> {
    try {
      return body();
    } catch (...) {
      return fail(detail::error_from_current_exception());
    }
  }();
  return detail::raise_outcome(std::move(outcome));
}

}  // namespace vesk
