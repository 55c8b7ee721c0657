// Answers a core's interrupt checks from work that runs with the interpreter
// released: each check takes the interpreter back to run the signal
// handlers (see SignalPoll), so that Ctrl-C stops a long merge or write.
#pragma once

#include <optional>

#include "frame/signal_poll.hpp"
#include "records/interpreter_released.hpp"

namespace vesk::records {

class ReleasedSignalPoll {
 public:
  explicit ReleasedSignalPoll(InterpreterReleased& released) noexcept : released_(released) {}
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
    return self.released_.holding([&] { return self.signals_.check.should_stop(); });
  }

  InterpreterReleased& released_;
  SignalPoll signals_;
};

}  // namespace vesk::records
