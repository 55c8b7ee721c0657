// Answers the cores' interrupt checks during long work: runs the
// interpreter's signal handlers (on the main thread; elsewhere the call does
// nothing). A handler that raises, as the default one for Ctrl-C does, stops
// the work, and its exception is taken at once and raised as it is. Work
// that runs with the interpreter released takes it back around each check.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "frame/native_error.hpp"
#include "numparse/core/interrupt_check.hpp"

namespace vesk {

class SignalPoll {
 public:
  InterruptCheck check{&poll, this};

  // After the core returned: the handler's exception, if one stopped it.
  std::optional<NativeError> take_error() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(error_);
  }

 private:
  static bool poll(void* context) noexcept {
    if (PyErr_CheckSignals() == 0) return false;
    auto& self = *static_cast<SignalPoll*>(context);
    // Taking the exception may itself fail inside (a NativePanicError from a
    // handler resumes as an internal failure): carried past the core.
    try {
      self.error_ = fetch_native_error();
    } catch (...) {
      self.failure_ = std::current_exception();
    }
    return true;
  }

  std::optional<NativeError> error_;
  std::exception_ptr failure_;
};

}  // namespace vesk
