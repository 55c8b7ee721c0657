// Answers a core's interrupt checks from work that runs with the interpreter
// released: each check takes the interpreter back to run the signal
// handlers (see SignalPoll), so that Ctrl-C stops a long scan, sort, merge
// or write. Given the input, a check also stops the work once the input's
// file is found cut short (core/mapping_guard.hpp); no error is taken then,
// and the caller asks mapping_cut_at itself.
//
// Given an `on_stage` callable, the checks also tell it how far the current
// stage has come: the work the core counted in `progress` since the last
// report, as on_stage("advanced", amount), at most every `report_interval`.
// A report that raises stops the work like a signal handler that raises.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include "frame/pyref.hpp"
#include "frame/signal_poll.hpp"
#include "records/core/mapping_guard.hpp"
#include "records/core/work_progress.hpp"
#include "records/interpreter_released.hpp"

namespace vesk::records {

class ReleasedSignalPoll {
 public:
  static constexpr std::chrono::milliseconds report_interval{100};

  explicit ReleasedSignalPoll(InterpreterReleased& released, const void* input = nullptr,
                              PyObject* on_stage = nullptr) noexcept
      : released_(released), input_(input), on_stage_(on_stage) {}
  ReleasedSignalPoll(const ReleasedSignalPoll&) = delete;
  ReleasedSignalPoll& operator=(const ReleasedSignalPoll&) = delete;

  InterruptCheck check{&poll, this};
  WorkProgress progress;

  // A new stage begins: what was counted of the one before is not told.
  void stage_begins() noexcept {
    progress.take();
    last_report_ = std::chrono::steady_clock::now();
  }

  // After the core returned: the exception that stopped it (a signal
  // handler's or a report's), if one did. Taking it moves references
  // without touching their counts, so it may be taken with the interpreter
  // released.
  std::optional<NativeError> take_error() {
    if (report_failure_) std::rethrow_exception(std::exchange(report_failure_, nullptr));
    if (report_error_) return std::exchange(report_error_, std::nullopt);
    return signals_.take_error();
  }

 private:
  static bool poll(void* context) noexcept {
    auto& self = *static_cast<ReleasedSignalPoll*>(context);
    if (self.input_ != nullptr && mapping_cut_at(self.input_)) return true;
    const bool report = self.on_stage_ != nullptr &&
                        std::chrono::steady_clock::now() - self.last_report_ >= report_interval;
    return self.released_.holding([&] {
      return self.signals_.check.should_stop() || (report && !self.report());
    });
  }

  // Holding the interpreter: tells on_stage what was done since the last
  // report; false when the call raised (its exception is kept).
  bool report() noexcept {
    const std::size_t done = progress.take();
    if (done == 0) return true;  // told as soon as there is something to tell
    last_report_ = std::chrono::steady_clock::now();
    if (Ref::steal(PyObject_CallFunction(on_stage_, "sn", "advanced", static_cast<Py_ssize_t>(done)))) {
      return true;
    }
    // Taking the exception may itself fail inside: carried past the core.
    try {
      report_error_ = fetch_native_error();
    } catch (...) {
      report_failure_ = std::current_exception();
    }
    return false;
  }

  InterpreterReleased& released_;
  const void* input_;
  PyObject* on_stage_;  // borrowed from the entry point's arguments
  SignalPoll signals_;
  std::chrono::steady_clock::time_point last_report_ = std::chrono::steady_clock::now();
  std::optional<NativeError> report_error_;
  std::exception_ptr report_failure_;
};

}  // namespace vesk::records
