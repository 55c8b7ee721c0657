// How much of a stage's work is done: counted by whichever thread does it,
// as it goes, and taken now and then by the one that tells the user (see
// ReleasedSignalPoll). The unit is the stage's own: bytes scanned, values
// read, records written.
#pragma once

#include <atomic>
#include <cstddef>

namespace vesk::records {

class WorkProgress {
 public:
  WorkProgress() noexcept = default;
  WorkProgress(const WorkProgress&) = delete;
  WorkProgress& operator=(const WorkProgress&) = delete;

  // From any thread.
  void advanced(std::size_t amount) noexcept { done_.fetch_add(amount, std::memory_order_relaxed); }

  // What was done since the last take.
  std::size_t take() noexcept { return done_.exchange(0, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> done_{0};
};

// For the loops of functions that may be given no WorkProgress.
inline void advanced(WorkProgress* progress, std::size_t amount) noexcept {
  if (progress != nullptr) progress->advanced(amount);
}

}  // namespace vesk::records
