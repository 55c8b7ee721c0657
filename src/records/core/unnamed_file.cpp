#include "records/core/unnamed_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

// Older C libraries' headers lack the flag; the kernel has had it since 3.11.
#ifndef O_TMPFILE
#define O_TMPFILE (020000000 | O_DIRECTORY)
#endif

namespace vesk::records {

namespace {

// Names need not be secret: O_EXCL refuses any that exists, and the loop
// takes another.
std::uint64_t fresh_number() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t x = now ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9u;
  return x ^ (x >> 29);
}

}  // namespace

OpenedFile open_unnamed_file(int folder_fd) noexcept {
  const int unnamed = ::openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return {unnamed, 0};
  // EISDIR and EOPNOTSUPP: a kernel or file system without unnamed files.
  if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) return {-1, errno};
  return open_named_file_unlinked(folder_fd);
}

OpenedFile open_named_file_unlinked(int folder_fd) noexcept {
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".vesk-%016llx",
                  static_cast<unsigned long long>(fresh_number()));
    const int fd =
        ::openat(folder_fd, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {-1, errno};
    }
    if (::unlinkat(folder_fd, name, 0) != 0) {
      const int error = errno;
      ::close(fd);
      return {-1, error};
    }
    return {fd, 0};
  }
  return {-1, EEXIST};
}

}  // namespace vesk::records
