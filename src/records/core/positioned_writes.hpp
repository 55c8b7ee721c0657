// PositionedWrites: numbered batches of output written straight to their
// places in a regular file, from several threads at once. A batch's place is
// known as soon as every batch before it is gathered (not written), so one
// thread's write overlaps the others' gathering and writing, where a single
// stream of writes would leave them waiting in turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

namespace vesk::records {

class PositionedWrites {
 public:
  // Writes from the file offset of `fd`, when `fd` is a regular file not
  // opened for appending (where a positioned write goes to the end); else
  // nothing, and the caller writes in a stream.
  static std::optional<PositionedWrites> at_offset_of(int fd);

  PositionedWrites(PositionedWrites&& other) noexcept
      : fd_(other.fd_), next_offset_(other.next_offset_) {}
  PositionedWrites(const PositionedWrites&) = delete;
  PositionedWrites& operator=(const PositionedWrites&) = delete;
  PositionedWrites& operator=(PositionedWrites&&) = delete;

  // Writes batch `index` (0, 1, 2 ...), right after batch index - 1, once
  // that one is placed: each index is put exactly once, from any thread, and
  // batch index - 1 must be put by another thread or before. No batch
  // (nullopt: a stopped or failed gathering) ends the output: the later
  // batches are not written. After a failed write they are not written either.
  void put(std::size_t index, std::optional<std::string_view> batch);

  // Moves the file offset past the last batch, as a stream of writes would
  // have: 0, or the errno of the first failed write.
  int finish();

 private:
  PositionedWrites(int fd, long long offset) : fd_(fd), next_offset_(offset) {}

  int fd_;
  std::mutex lock_;
  std::condition_variable placed_;
  std::size_t next_index_ = 0;  // the batch to be placed next
  long long next_offset_;       // where it goes
  bool ended_ = false;          // a batch was missing: nothing more is written
  int error_ = 0;
};

}  // namespace vesk::records
