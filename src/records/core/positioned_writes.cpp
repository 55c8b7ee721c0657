/*
 * Hands out file offsets in batch index order and writes each batch with pwrite at its offset. put
 * waits under the lock until its index is next, reserves the running offset, and then writes
 * outside the lock, so later batches can be placed while earlier ones are still being written.
 */
#include "records/core/positioned_writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::records {

std::optional<PositionedWrites> PositionedWrites::at_offset_of(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return std::nullopt;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return std::nullopt;
  return PositionedWrites(fd, static_cast<long long>(offset));
}

void PositionedWrites::put(std::size_t index, std::optional<std::string_view> batch) {
  long long offset = 0;
  std::string_view bytes;
  {
    std::unique_lock<std::mutex> hold(lock_);
    placed_.wait(hold, [&] { return next_index_ == index; });
    ++next_index_;
    // Once the output has ended or a write has failed, later indices still advance next_index_ so
    // their waiters wake, but they reserve no bytes and write nothing.
    if (!batch) ended_ = true;
    if (!ended_ && error_ == 0) {
      bytes = *batch;
      offset = next_offset_;
      next_offset_ += static_cast<long long>(bytes.size());
    }
  }
  placed_.notify_all();
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    // A write of zero bytes is counted as EIO, so the loop cannot spin forever.
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      const std::lock_guard<std::mutex> hold(lock_);
      if (error_ == 0) error_ = written < 0 ? errno : EIO;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
}

int PositionedWrites::finish() {
  const std::lock_guard<std::mutex> hold(lock_);
  // The seek runs even after an error, but its own failure is kept only when no write failed
  // before it.
  if (lseek(fd_, static_cast<off_t>(next_offset_), SEEK_SET) < 0 && error_ == 0) error_ = errno;
  return error_;
}

}  // namespace vesk::records
