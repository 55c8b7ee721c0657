// call_guarded: the frame of every entry point. The body returns a new
// reference or a NativeError; internal failures thrown anywhere inside are
// caught here and raised as NativePanicError; a failed native allocation is
// raised as MemoryError; an exception that abandoned the call (Ctrl-C, say)
// is raised as it is. Nothing leaves an entry point except through the
// interpreter's error indicator.
#pragma once

#include <new>

#include "frame/internal_failure.hpp"
#include "frame/native_error.hpp"

namespace vesk {

namespace detail {
// Raises the outcome of a body; anything thrown here ends the process.
PyObject* raise_outcome(Result<Ref> outcome) noexcept;
NativeError error_from_internal_failure(const InternalFailure& failure);
NativeError error_from_allocation_failure(std::size_t bytes);
NativeError error_from_unknown_exception();
}  // namespace detail

template <class Body>
PyObject* call_guarded(Body&& body) noexcept {
  Result<Ref> outcome = [&]() noexcept -> Result<Ref> {
    try {
      return body();
    } catch (AbandonedCall& abandoned) {
      return fail(abandoned.take_error());
    } catch (const InternalFailure& failure) {
      return fail(detail::error_from_internal_failure(failure));
    } catch (const AllocationFailure& failure) {
      return fail(detail::error_from_allocation_failure(failure.bytes()));
    } catch (const std::bad_alloc&) {
      return fail(detail::error_from_allocation_failure(0));
    } catch (...) {
      return fail(detail::error_from_unknown_exception());
    }
  }();
  return detail::raise_outcome(std::move(outcome));
}

}  // namespace vesk
