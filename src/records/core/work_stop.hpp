// Long native work, on one thread or several, asks now and then whether to
// stop (Ctrl-C, an input cut short). Only the thread that began the work
// asks its InterruptCheck, which may take the interpreter back to run the
// signal handlers; the other threads see the answer it got. Work that stops
// ends early with a result that means nothing, which the caller throws away
// once it sees stopped().
//
// Each check costs a few nanoseconds on the other threads, and on the first
// one a clock read and, once a millisecond at most, a poll. Loops ask after
// a stretch of work: `check_bytes` bytes scanned or `check_rows` rows
// handled, about a millisecond at the slowest. Given a WorkProgress, they
// count that stretch there too (advanced), for the progress shown to the
// user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "numparse/core/interrupt_check.hpp"
#include "records/core/work_progress.hpp"

namespace vesk::records {

class WorkStop {
 public:
  static constexpr std::size_t check_bytes = InterruptCheck::interval;
  static constexpr std::size_t check_rows = std::size_t{1} << 15;

  // Work that is never stopped.
  WorkStop() noexcept = default;
  explicit WorkStop(InterruptCheck& check, WorkProgress* progress = nullptr) noexcept
      : check_(&check), progress_(progress), owner_(std::this_thread::get_id()) {}
  WorkStop(const WorkStop&) = delete;
  WorkStop& operator=(const WorkStop&) = delete;

  // True once the work must end; from any thread. The first thread polls
  // at most once a millisecond, however often it asks.
  bool should_stop() noexcept {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (check_ == nullptr || std::this_thread::get_id() != owner_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < poll_interval) return false;
    last_poll_ = now;
    if (!check_->should_stop()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }
  [[nodiscard]] bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

  // A stretch of the current stage's work is done; from any thread.
  void advanced(std::size_t amount) noexcept { records::advanced(progress_, amount); }

  // Whether the thread that began the work is asking (it may wait for the
  // others while it polls).
  [[nodiscard]] bool polls_here() const noexcept {
    return check_ != nullptr && std::this_thread::get_id() == owner_;
  }

 private:
  static constexpr std::chrono::microseconds poll_interval{1000};

  InterruptCheck* check_ = nullptr;
  WorkProgress* progress_ = nullptr;
  std::thread::id owner_;
  std::chrono::steady_clock::time_point last_poll_{};
  std::atomic<bool> stopped_{false};
};

// For the loops of functions that may be given no WorkStop.
inline bool should_stop(WorkStop* stop) noexcept { return stop != nullptr && stop->should_stop(); }
inline void advanced(WorkStop* stop, std::size_t amount) noexcept {
  if (stop != nullptr) stop->advanced(amount);
}

}  // namespace vesk::records
