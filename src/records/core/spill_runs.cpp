#include "records/core/spill_runs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/core/fd_writer.hpp"

namespace vesk::records {

namespace {

constexpr std::size_t io_buffer_size = std::size_t{1} << 20;

template <class T>
void put_value(FdWriter& out, T value) {
  out.put({reinterpret_cast<const char*>(&value), sizeof value});
}

// Reads a run entry by entry.
class RunReader {
 public:
  RunReader(int fd, std::size_t columns) : fd_(fd), columns_(columns), keys_(columns) {}

  // Reads the next entry; false at the end of the run or on an error (error()).
  bool next() {
    std::uint32_t length = 0;
    if (!read_exact(&length, sizeof length, true)) return false;
    texts_.resize(columns_);
    for (std::size_t k = 0; k < columns_; ++k) {
      std::uint8_t kind = 0;
      if (!read_exact(&kind, 1, false)) return false;
      switch (kind) {
        case 1: {
          std::int64_t value = 0;
          if (!read_exact(&value, sizeof value, false)) return false;
          keys_[k] = SortValue::from_int(value);
          break;
        }
        case 2: {
          double value = 0;
          if (!read_exact(&value, sizeof value, false)) return false;
          keys_[k] = SortValue::from_float(value);
          break;
        }
        case 3: {
          std::uint32_t size = 0;
          if (!read_exact(&size, sizeof size, false)) return false;
          texts_[k].resize(size);
          if (!read_exact(texts_[k].data(), size, false)) return false;
          keys_[k] = SortValue::from_str(texts_[k]);
          break;
        }
        default:
          keys_[k] = SortValue::none();
          break;
      }
    }
    record_.resize(length);
    return read_exact(record_.data(), length, false);
  }

  const SortValue* keys() const { return keys_.data(); }
  std::string_view record() const { return record_; }
  int error() const { return error_; }

 private:
  // Reads exactly `size` bytes; at a clean end of the run (allowed only
  // before an entry) returns false with no error.
  bool read_exact(void* to, std::size_t size, bool may_end) {
    auto* out = static_cast<char*>(to);
    while (size > 0) {
      if (at_ == filled_) {
        if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(io_buffer_size);
        const ssize_t got = ::read(fd_, buffer_.get(), io_buffer_size);
        if (got < 0) {
          if (errno == EINTR) continue;
          error_ = errno;
          return false;
        }
        if (got == 0) {
          if (!may_end) error_ = EIO;
          return false;
        }
        at_ = 0;
        filled_ = static_cast<std::size_t>(got);
      }
      const std::size_t take = std::min(size, filled_ - at_);
      std::memcpy(out, buffer_.get() + at_, take);
      at_ += take;
      out += take;
      size -= take;
      may_end = false;
    }
    return true;
  }

  int fd_;
  std::size_t columns_;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  std::vector<SortValue> keys_;
  std::vector<std::string> texts_;
  std::string record_;
  int error_ = 0;
};

CompareResult never_asked(const SortValue&, const SortValue&) { return CompareResult::Equal; }

}  // namespace

int write_run(int fd, std::string_view text, std::span<const RecordSpan> records,
              std::span<const KeyedHandle> order, std::span<const SortValue> cells,
              std::size_t columns, std::string_view newline) {
  FdWriter out(fd);
  for (const KeyedHandle& handle : order) {
    const RecordSpan& span = records[handle.row];
    const std::string_view record = text.substr(span.begin, span.end - span.begin);
    const bool add_newline = !record.ends_with('\n');
    put_value(out, static_cast<std::uint32_t>(record.size() + (add_newline ? newline.size() : 0)));
    for (std::size_t k = 0; k < columns; ++k) {
      const SortValue& cell = cells[handle.row * columns + k];
      switch (cell.kind()) {
        case SortValue::Kind::Int:
          put_value(out, std::uint8_t{1});
          put_value(out, cell.as_int());
          break;
        case SortValue::Kind::Float:
          put_value(out, std::uint8_t{2});
          put_value(out, cell.as_float());
          break;
        case SortValue::Kind::Str:
          put_value(out, std::uint8_t{3});
          put_value(out, static_cast<std::uint32_t>(cell.as_str().size()));
          out.put(cell.as_str());
          break;
        default:
          put_value(out, std::uint8_t{0});
          break;
      }
    }
    out.put(record);
    if (add_newline) out.put(newline);
  }
  return out.finish();
}

int merge_runs(std::span<const int> run_fds, std::span<const bool> descending, int out_fd,
               std::string_view header, InterruptCheck& check, std::optional<std::size_t> limit) {
  const std::size_t columns = descending.size();
  std::vector<std::unique_ptr<RunReader>> runs;
  std::vector<std::size_t> live;  // runs with a current entry
  for (const int fd : run_fds) {
    runs.push_back(std::make_unique<RunReader>(fd, columns));
    if (runs.back()->next()) {
      live.push_back(runs.size() - 1);
    } else if (runs.back()->error() != 0) {
      return runs.back()->error();
    }
  }
  // Run a before run b: a's entry is less, or equal and a is the earlier run.
  const auto before = [&](std::size_t a, std::size_t b) {
    const CompareResult result =
        compare_rows(runs[a]->keys(), runs[b]->keys(), descending, never_asked);
    return result == CompareResult::Equal ? a < b : result == CompareResult::Less;
  };
  // A binary heap of the live runs, the first entry at the top.
  const auto sift_down = [&](std::size_t at) {
    for (;;) {
      const std::size_t left = 2 * at + 1;
      if (left >= live.size()) return;
      std::size_t child = left;
      if (left + 1 < live.size() && before(live[left + 1], live[left])) child = left + 1;
      if (!before(live[child], live[at])) return;
      std::swap(live[child], live[at]);
      at = child;
    }
  };
  for (std::size_t at = live.size() / 2; at-- > 0;) sift_down(at);
  FdWriter out(out_fd);
  out.put(header);
  std::size_t since_check = 0;
  std::size_t left_to_write = limit.value_or(std::numeric_limits<std::size_t>::max());
  while (!live.empty() && left_to_write-- > 0) {
    RunReader& top = *runs[live.front()];
    out.put(top.record());
    since_check += top.record().size();
    if (since_check >= InterruptCheck::interval) {
      since_check = 0;
      if (check.should_stop()) break;
    }
    if (!top.next()) {
      if (top.error() != 0) return top.error();
      live.front() = live.back();
      live.pop_back();
    }
    sift_down(0);
  }
  return out.finish();
}

}  // namespace vesk::records
