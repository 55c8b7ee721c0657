/*
 * Gathers bytes and writes them out with write calls, looping over partial writes; finish must be
 * called last, or gathered bytes are never written.
 */
#include "records/core/fd_writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk::records {

FdWriter::FdWriter(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)) {}

int FdWriter::finish() {
  flush();
  return error_;
}

void FdWriter::flush() {
  write_all({buffer_.get(), used_});
  used_ = 0;
}

void FdWriter::write_all(std::string_view bytes) {
  while (error_ == 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted write retries the same bytes; any other error ends the loop and drops the
      // rest.
      if (errno != EINTR) error_ = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vesk::records
