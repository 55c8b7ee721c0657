// Runs tasks on a few threads: the native pipeline's only form of
// parallelism. With one thread every task runs on the caller's thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "records/core/work_stop.hpp"

namespace vesk::records {

// Calls task(i) for every i in [0, count), on up to `threads` threads (the
// caller's among them), and returns when all have run. If tasks throw, the
// first exception is rethrown here after every thread has stopped.
//
// With a `stop`, no task starts once it says stop, and a caller that has
// run out of tasks asks it every few milliseconds while the others finish,
// so that a signal is answered even while only other threads work (tasks
// ask it too, within their loops).
template <class Task>
void parallel_for(std::size_t count, std::size_t threads, Task&& task, WorkStop* stop = nullptr) {
  threads = std::max<std::size_t>(1, std::min(threads, count));
  if (threads == 1) {
    for (std::size_t i = 0; i < count && !should_stop(stop); ++i) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex lock;
  std::condition_variable finished;
  std::size_t running = 0;
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      if (should_stop(stop)) {
        next.store(count);
        break;
      }
      try {
        task(i);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::current_exception();
        next.store(count);
      }
    }
  };
  const auto helper_work = [&] {
    work();
    const std::lock_guard<std::mutex> hold(lock);
    --running;
    finished.notify_one();
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) {
      {
        const std::lock_guard<std::mutex> hold(lock);
        ++running;
      }
      try {
        helpers.emplace_back(helper_work);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        --running;
        throw;
      }
    }
  } catch (...) {
    // No thread could be started: the ones running and this one do the work.
  }
  work();
  if (stop != nullptr && stop->polls_here()) {
    std::unique_lock<std::mutex> hold(lock);
    while (running > 0) {
      if (finished.wait_for(hold, std::chrono::milliseconds(5), [&] { return running == 0; })) break;
      hold.unlock();
      if (stop->should_stop()) next.store(count);
      hold.lock();
    }
  }
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vesk::records
