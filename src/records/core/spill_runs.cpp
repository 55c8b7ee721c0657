/*
 * Writes sorted runs as entries (a head holding the length and typed keys, then the record's
 * bytes), reads them back through a buffer, and merges them with a binary heap of the runs that
 * still have entries. RunReader::next decodes a head after skipping whatever is left unread of the
 * previous record, so a record must be copied before the next call or it is lost. merge_runs and
 * merge_into_run share one merge: the first copies only records to the output, and the second
 * writes each head again so that its output is itself a run.
 */
#include "records/core/spill_runs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/core/number_cells.hpp"

namespace vesk::records {

namespace {

template <class T>
void put_value(FdWriter& out, T value) {
  // Values are written in the machine's own byte order and width, matching RunReader, which copies
  // them back byte for byte.
  out.put({reinterpret_cast<const char*>(&value), sizeof value});
}

// A copy of an entry's keys, which outlives the reader's next entry.
class HeldKeys {
 public:
  explicit HeldKeys(std::size_t columns) : keys_(columns), texts_(columns) {}

  void hold(const SortValue* keys) {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (keys[k].kind() == SortValue::Kind::Str) {
        // The reader overwrites its texts_ on its next entry, so a text key is copied into a
        // string of its own and the held view points at that copy.
        texts_[k].assign(keys[k].as_str());
        keys_[k] = SortValue::from_str(texts_[k]);
      } else {
        keys_[k] = keys[k];
      }
    }
    held_ = true;
  }
  bool held() const { return held_; }
  const SortValue* keys() const { return keys_.data(); }

 private:
  std::vector<SortValue> keys_;
  std::vector<std::string> texts_;
  bool held_ = false;
};

// The k-way merge of runs: `emit(reader)` writes the current entry of the
// run at the top, and answers false on a read error (reader.error()). Only
// the `selection` of the entries is emitted.
template <class Emit>
int merge(std::span<const int> run_fds, std::span<const bool> descending, std::size_t buffer_size,
          InterruptCheck& check, const std::function<void(std::size_t)>* advanced,
          Selection selection, Emit&& emit) {
  // A limit of zero writes nothing and opens no run.
  if (selection.limit == std::size_t{0}) return 0;
  const std::size_t columns = descending.size();
  std::vector<std::unique_ptr<RunReader>> runs;
  std::vector<std::size_t> live;  // runs with a current entry
  for (const int fd : run_fds) {
    runs.push_back(std::make_unique<RunReader>(fd, columns, buffer_size));
    // A run that is empty from its start never becomes live. A run whose first head fails to read
    // ends the whole merge with that error.
    if (runs.back()->next()) {
      live.push_back(runs.size() - 1);
    } else if (runs.back()->error() != 0) {
      return runs.back()->error();
    }
  }
  // Run a before run b: a's entry is less, or equal and a is the earlier run.
  const auto before = [&](std::size_t a, std::size_t b) {
    const CompareResult result =
        compare_rows(runs[a]->keys(), runs[b]->keys(), descending, exact_tie);
    // Ties go to the lower run index. Because the runs lie in input order, equal keys come out in
    // input order and the merge is stable.
    return result == CompareResult::Equal ? a < b : result == CompareResult::Less;
  };
  // A binary heap of the live runs, the first entry at the top.
  const auto sift_down = [&](std::size_t at) {
    for (;;) {
      const std::size_t left = 2 * at + 1;
      if (left >= live.size()) return;
      std::size_t child = left;
      if (left + 1 < live.size() && before(live[left + 1], live[left])) child = left + 1;
      // The child that comes first is swapped up. Sifting stops once the parent is not after it.
      if (!before(live[child], live[at])) return;
      std::swap(live[child], live[at]);
      at = child;
    }
  };
  // Builds the heap bottom-up from the last parent: with 5 live runs it sifts index 1, then index
  // 0.
  for (std::size_t at = live.size() / 2; at-- > 0;) sift_down(at);
  std::size_t since_check = 0;
  std::size_t emitted = 0;
  HeldKeys last(selection.unique ? columns : 0);  // the keys of the entry emitted last
  while (!live.empty()) {
    RunReader& top = *runs[live.front()];
    // Equal keys leave the heap one after another, so comparing each entry with the last emitted
    // one drops all but the first entry of each equal group.
    const bool repeated =
        selection.unique && last.held() &&
        compare_rows(last.keys(), top.keys(), descending, exact_tie) == CompareResult::Equal;
    if (!repeated) {
      if (!emit(top)) return top.error();
      if (selection.unique) last.hold(top.keys());
    }
    // The bytes of skipped repeats count toward progress too, because their bytes are consumed
    // from the runs.
    since_check += top.record_size();
    // The limit counts only emitted entries. Breaking here leaves the rest of the runs unread and
    // returns 0.
    if (!repeated && selection.limit && ++emitted == *selection.limit) break;
    // Progress is reported and the stop asked once per interval of record bytes, not once per
    // entry. A stop ends the merge with 0.
    if (since_check >= InterruptCheck::interval) {
      if (advanced != nullptr) (*advanced)(since_check);
      since_check = 0;
      if (check.should_stop()) break;
    }
    // next() skips the current record's unread bytes, which for a dropped repeat is the whole
    // record. An exhausted run's slot is filled from the last one. Either way, sift_down(0)
    // restores the heap, because the top's key has changed.
    if (!top.next()) {
      if (top.error() != 0) return top.error();
      live.front() = live.back();
      live.pop_back();
    }
    sift_down(0);
  }
  // Reports the bytes merged since the last report.
  if (advanced != nullptr && since_check > 0) (*advanced)(since_check);
  return 0;
}

}  // namespace

// Kind bytes are 1 Int, 2 Float, 3 text (a u64 size, then the bytes) and 4 Exact (the double, then
// exact_index as an i32). Any other kind is written as 0 with no value and reads back as none.
void put_entry_head(FdWriter& out, std::uint64_t record_size, std::span<const SortValue> keys) {
  put_value(out, record_size);
  for (const SortValue& cell : keys) {
    switch (cell.kind()) {
      case SortValue::Kind::Int:
        put_value(out, std::uint8_t{1});
        put_value(out, cell.as_int());
        break;
      case SortValue::Kind::Float:
        put_value(out, std::uint8_t{2});
        put_value(out, cell.as_float());
        break;
      case SortValue::Kind::Exact:
        put_value(out, std::uint8_t{4});
        put_value(out, cell.as_float());
        put_value(out, static_cast<std::int32_t>(cell.exact_index()));
        break;
      case SortValue::Kind::Str:
        put_value(out, std::uint8_t{3});
        put_value(out, static_cast<std::uint64_t>(cell.as_str().size()));
        out.put(cell.as_str());
        break;
      default:
        put_value(out, std::uint8_t{0});
        break;
    }
  }
}

RunReader::RunReader(int fd, std::size_t columns, std::size_t buffer_size)
    : fd_(fd),
      columns_(columns),
      buffer_size_(std::max<std::size_t>(buffer_size, 1)),
      keys_(columns),
      texts_(columns) {}

bool RunReader::next() {
  // Discards whatever copy_record did not take of the current record, so the buffer stands at the
  // next head.
  if (!skip(record_left_)) return false;
  std::uint64_t length = 0;
  // Only here may the run end: an end exactly before an entry is the normal end, returning false
  // with error 0.
  if (!read_exact(&length, sizeof length, true)) return false;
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
      case 4: {
        double rounded = 0;
        std::int32_t residue = 0;
        if (!read_exact(&rounded, sizeof rounded, false)) return false;
        if (!read_exact(&residue, sizeof residue, false)) return false;
        keys_[k] = wide_cell(rounded, residue);
        break;
      }
      case 3: {
        std::uint64_t size = 0;
        if (!read_exact(&size, sizeof size, false)) return false;
        // A size above max_text_size is treated as a broken run (EIO), and no buffer of that size
        // is allocated.
        if (size > SortValue::max_text_size) {
          error_ = EIO;
          return false;
        }
        texts_[k].resize(static_cast<std::size_t>(size));
        if (!read_exact(texts_[k].data(), texts_[k].size(), false)) return false;
        keys_[k] = SortValue::from_str(texts_[k]);
        break;
      }
      default:
        keys_[k] = SortValue::none();
        break;
    }
  }
  // The record's bytes follow the keys directly. copy_record reads them, or the next call to
  // next() skips them.
  record_size_ = record_left_ = length;
  return true;
}

bool RunReader::copy_record(FdWriter& out) {
  while (record_left_ > 0) {
    // A run that ends inside a record counts as EIO, unless fill already recorded the errno of a
    // failed read.
    if (at_ == filled_ && !fill()) {
      if (error_ == 0) error_ = EIO;
      return false;
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(record_left_, filled_ - at_));
    out.put({buffer_.get() + at_, take});
    at_ += take;
    record_left_ -= take;
  }
  return true;
}

bool RunReader::skip(std::uint64_t size) {
  while (size > 0) {
    if (at_ == filled_ && !fill()) {
      if (error_ == 0) error_ = EIO;
      return false;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, filled_ - at_));
    at_ += take;
    size -= take;
  }
  record_left_ = 0;
  return true;
}

// Refills the buffer: false at the end of the run or on an error.
bool RunReader::fill() {
  // The buffer is allocated only on the first fill.
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), buffer_size_);
    if (got < 0) {
      // An interrupted read is retried. A read of 0 bytes means the end of the run and leaves
      // filled_ at 0.
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    at_ = 0;
    filled_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

// Reads exactly `size` bytes; at a clean end of the run (allowed only
// before an entry) returns false with no error.
bool RunReader::read_exact(void* to, std::size_t size, bool may_end) {
  auto* out = static_cast<char*>(to);
  while (size > 0) {
    if (at_ == filled_ && !fill()) {
      if (error_ == 0 && !may_end) error_ = EIO;
      return false;
    }
    const std::size_t take = std::min(size, filled_ - at_);
    std::memcpy(out, buffer_.get() + at_, take);
    at_ += take;
    out += take;
    size -= take;
    // Once part of a value has been read, an end of the run is no longer a clean end.
    may_end = false;
  }
  return true;
}

int write_run(int fd, std::string_view text, std::span<const RecordSpan> records,
              std::span<const KeyedHandle> order, std::span<const SortValue> cells,
              std::size_t columns, std::string_view newline) {
  FdWriter out(fd);
  for (const KeyedHandle& handle : order) {
    const RecordSpan& span = records[handle.row];
    const std::string_view record = text.substr(span.begin, span.end - span.begin);
    // The stored length includes the added line break, so that next() skips exactly the record's
    // bytes. For example, "a,b" with newline "\r\n" is stored as 5 bytes.
    const bool add_newline = !record.ends_with('\n');
    put_entry_head(out, record.size() + (add_newline ? newline.size() : 0),
                   cells.subspan(handle.row * columns, columns));
    out.put(record);
    if (add_newline) out.put(newline);
  }
  return out.finish();
}

int merge_runs(std::span<const int> run_fds, std::span<const bool> descending, int out_fd,
               std::string_view header, std::size_t buffer_size, InterruptCheck& check,
               const std::function<void(std::size_t)>& advanced, Selection selection) {
  FdWriter out(out_fd);
  // The header goes out before the merge. If the merge fails, its error is returned and the writer
  // is not finished.
  out.put(header);
  const int error = merge(run_fds, descending, buffer_size, check, advanced ? &advanced : nullptr,
                          selection, [&](RunReader& run) { return run.copy_record(out); });
  return error != 0 ? error : out.finish();
}

int merge_into_run(std::span<const int> run_fds, std::span<const bool> descending, int run_fd,
                   std::size_t buffer_size, InterruptCheck& check, Selection selection) {
  FdWriter out(run_fd);
  const int error =
      merge(run_fds, descending, buffer_size, check, nullptr, selection, [&](RunReader& run) {
        // The reader's decoded keys are written again as the new entry's head, so the output is a
        // run that a later merge can read.
        put_entry_head(out, run.record_size(), {run.keys(), descending.size()});
        return run.copy_record(out);
      });
  return error != 0 ? error : out.finish();
}

}  // namespace vesk::records
