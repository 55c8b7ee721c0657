/*
 * Lets a read run on over zeros when a watched mapping's file shrinks, using sixteen fixed slots
 * that a SIGBUS handler reads without locks. The handler is installed on the first watch.
 * watch_mapping claims a free slot and records the range and descriptor. A fault inside a slot's
 * range maps zeros over the rest of that range and sets the slot's cut flag. mapping_cut and
 * mapping_cut_at read that flag, and the latter also compares the file's current size; end_watch
 * frees the slot, and faults outside every slot go on to the earlier handler.
 */
#include "records/core/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace vesk::records {

namespace {

// Each field is atomic so the handler can read a slot while another thread claims or frees it; a
// nonzero end marks the slot as taken.
struct Watched {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};  // 0: a free slot
  std::atomic<bool> cut{false};
  std::atomic<int> fd{-1};
};

constexpr std::size_t slot_count = 16;
std::array<Watched, slot_count> watched;

std::mutex install_lock;
bool installed = false;
// The SIGBUS disposition in place before install_handler ran, kept so faults outside the watched
// ranges can be handed to it.
struct sigaction previous {};

void pass_on(int signum, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signum, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signum);
    return;
  }
  // As if no handler were here: the faulting access runs again, and the
  // fault ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signum, &fallback, nullptr);
}

void on_bus_error(int signum, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // With a 4096-byte page, a fault at 0x12345 rounds down to 0x12000, and zeros are mapped from
  // there to the slot's end.
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (Watched& slot : watched) {
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (end == 0 || address < begin || address >= end) continue;
    // Everything from the faulting page on is past the file's end (or soon
    // will be): one mapping of zeros answers every later touch.
    const std::uintptr_t page = address & ~(page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    // When the zero mapping cannot be made, the fault is passed on as though no slot held it.
    if (zeros == MAP_FAILED) break;
    slot.cut.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  pass_on(signum, info, context);
}

bool install_handler() {
  const std::lock_guard<std::mutex> hold(install_lock);
  if (installed) return true;
  struct sigaction action {};
  action.sa_sigaction = &on_bus_error;
  // SA_NODEFER leaves SIGBUS unblocked while the handler runs.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  // On failure installed stays false, so the next watch tries again.
  if (::sigaction(SIGBUS, &action, &previous) == 0) installed = true;
  return installed;
}

}  // namespace

std::optional<int> watch_mapping(const void* data, std::size_t size, int fd) noexcept {
  if (!install_handler()) return std::nullopt;
  for (std::size_t k = 0; k < slot_count; ++k) {
    std::uintptr_t free_end = 0;
    Watched& slot = watched[k];
    // Claimed with a placeholder end, which no address falls below, so that
    // no other watch takes the slot while its range is written.
    if (!slot.end.compare_exchange_strong(free_end, 1, std::memory_order_acq_rel)) continue;
    // cut and fd are set before begin and end are released, so a reader that sees the new end also
    // sees them.
    slot.cut.store(false, std::memory_order_relaxed);
    slot.fd.store(fd, std::memory_order_relaxed);
    slot.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    slot.end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
    return static_cast<int>(k);
  }
  return std::nullopt;
}

bool mapping_cut(int watch) noexcept {
  return watch >= 0 && static_cast<std::size_t>(watch) < slot_count &&
         watched[static_cast<std::size_t>(watch)].cut.load(std::memory_order_acquire);
}

bool mapping_cut_at(const void* address) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (const Watched& slot : watched) {
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    // An end of 1 is a slot still being claimed, whose range is not yet written.
    if (end <= 1 || at < begin || at >= end) continue;
    if (slot.cut.load(std::memory_order_acquire)) return true;
    struct stat info {};
    const int fd = slot.fd.load(std::memory_order_relaxed);
    // With no fault recorded, the mapping counts as cut when the file is now shorter than the
    // mapped length; a failed fstat or a negative descriptor counts as not cut.
    return fd >= 0 && ::fstat(fd, &info) == 0 && static_cast<std::uintptr_t>(info.st_size) < end - begin;
  }
  return false;
}

bool end_watch(int watch) noexcept {
  const bool cut = mapping_cut(watch);
  if (watch >= 0 && static_cast<std::size_t>(watch) < slot_count) {
    // Storing 0 frees the slot for the next watch_mapping, which resets the cut flag.
    watched[static_cast<std::size_t>(watch)].end.store(0, std::memory_order_release);
  }
  return cut;
}

}  // namespace vesk::records
