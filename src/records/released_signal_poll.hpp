// Answers a core's interrupt checks from work that runs with the interpreter
// released: each check takes the interpreter back to run the signal
// handlers (see SignalPoll), so that Ctrl-C stops a long scan, sort, merge
// or write. Given the input, a check also stops the work once the input's
// file is found cut short (core/mapping_guard.hpp); no error is taken then,
// and the caller asks mapping_cut_at itself.
#pragma once

#include <optional>

#include "frame/signal_poll.hpp"
#include "records/core/mapping_guard.hpp"
#include "records/interpreter_released.hpp"

namespace vesk::records {

class ReleasedSignalPoll {
 public:
  explicit ReleasedSignalPoll(InterpreterReleased& released, const void* input = nullptr) noexcept
      : released_(released), input_(input) {}
  ReleasedSignalPoll(const ReleasedSignalPoll&) = delete;
  ReleasedSignalPoll& operator=(const ReleasedSignalPoll&) = delete;

  InterruptCheck check{&poll, this};

  // After the core returned: the handler's exception, if one stopped it.
  // Taking it moves references without touching their counts, so it may be
  // taken with the interpreter released.
  std::optional<NativeError> take_error() { return signals_.take_error(); }

 private:
  static bool poll(void* context) noexcept {
    auto& self = *static_cast<ReleasedSignalPoll*>(context);
    if (self.input_ != nullptr && mapping_cut_at(self.input_)) return true;
    return self.released_.holding([&] { return self.signals_.check.should_stop(); });
  }

  InterpreterReleased& released_;
  const void* input_;
  SignalPoll signals_;
};

}  // namespace vesk::records
