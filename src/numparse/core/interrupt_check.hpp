// Long work in the core (filtering or reading a text of many megabytes) asks
// its caller, after every stretch of `interval` bytes, whether to go on. The
// caller answers through a plain function, so the core knows nothing of who
// asks: the interpreter glue answers from its pending signals. Once the answer
// is "stop", the work ends early with a result that means nothing, and
// stopped() stays true for the caller to see.
#pragma once

#include <cstddef>

namespace vesk {

class InterruptCheck {
 public:
  // True: stop the work. Must not throw.
  using Poll = bool (*)(void* context) noexcept;

  // Bytes of work between two polls: about a millisecond at the slowest
  // scan, while a poll costs nanoseconds.
  static constexpr std::size_t interval = std::size_t{1} << 20;

  // A check that never stops the work.
  constexpr InterruptCheck() noexcept = default;
  constexpr InterruptCheck(Poll poll, void* context) noexcept : poll_(poll), context_(context) {}
  InterruptCheck(const InterruptCheck&) = delete;
  InterruptCheck& operator=(const InterruptCheck&) = delete;

  // Called between two stretches of work; true when the work must end.
  bool should_stop() noexcept {
    if (!stopped_ && poll_ != nullptr && poll_(context_)) stopped_ = true;
    return stopped_;
  }
  [[nodiscard]] bool stopped() const noexcept { return stopped_; }

 private:
  Poll poll_ = nullptr;
  void* context_ = nullptr;
  bool stopped_ = false;
};

}  // namespace vesk
