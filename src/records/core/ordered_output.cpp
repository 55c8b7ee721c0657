#include "records/core/ordered_output.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "records/core/fd_writer.hpp"
#include "records/core/parallel.hpp"
#include "records/core/positioned_writes.hpp"

namespace vesk::records {

namespace {

// Records gathered by one thread in one round of a parallel write.
constexpr std::size_t records_per_batch = std::size_t{1} << 14;

template <class Put>
void put_ordered(Put&& put, std::string_view input, std::string_view header,
                 std::string_view newline, std::span<const KeyedHandle> order,
                 std::span<const RecordSpan> records) {
  put(header);
  if (!header.empty() && !header.ends_with('\n')) put(newline);
  for (const KeyedHandle& handle : order) {
    const RecordSpan& record = records[handle.row];
    const std::string_view text = input.substr(record.begin, record.end - record.begin);
    put(text);
    if (!text.ends_with('\n')) put(newline);
  }
}

// The records of `order` (header already written), batch by batch on
// `threads` threads, each batch written where it goes as soon as it is
// gathered. Batches are handed out in order and every batch begun is put;
// after a stop the output ends before the first batch not gathered whole.
int write_positioned(PositionedWrites& file, std::string_view input, std::string_view newline,
                     std::span<const KeyedHandle> order, std::span<const RecordSpan> records,
                     std::size_t threads, InterruptCheck& check) {
  WorkStop stop(check);
  const std::size_t count = (order.size() + records_per_batch - 1) / records_per_batch;
  parallel_for(
      count, threads,
      [&](std::size_t b) {
        // One buffer per thread, kept from batch to batch.
        thread_local std::string batch;
        batch.clear();
        if (stop.stopped()) {
          file.put(b, std::nullopt);
          return;
        }
        bool gathered = false;
        try {
          const std::size_t from = b * records_per_batch;
          const std::size_t to = std::min(from + records_per_batch, order.size());
          for (std::size_t i = from; i < to; ++i) {
            const RecordSpan& record = records[order[i].row];
            const std::string_view text = input.substr(record.begin, record.end - record.begin);
            batch.append(text);
            if (!text.ends_with('\n')) batch.append(newline);
          }
          gathered = !should_stop(&stop);
        } catch (...) {
          file.put(b, std::nullopt);  // the batches after this one wait for its place
          throw;
        }
        file.put(b, gathered ? std::optional<std::string_view>(batch) : std::nullopt);
      });  // no stop here: every batch handed out must be put, or the next ones wait for ever
  return file.finish();
}

}  // namespace

std::size_t ordered_size(std::string_view input, std::string_view header, std::string_view newline,
                         std::span<const KeyedHandle> order, std::span<const RecordSpan> records) {
  std::size_t size = 0;
  put_ordered([&](std::string_view bytes) { size += bytes.size(); }, input, header, newline, order,
              records);
  return size;
}

void copy_ordered(char* out, std::string_view input, std::string_view header,
                  std::string_view newline, std::span<const KeyedHandle> order,
                  std::span<const RecordSpan> records) {
  put_ordered(
      [&](std::string_view bytes) {
        if (bytes.empty()) return;
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
      },
      input, header, newline, order, records);
}

int write_ordered(int fd, std::string_view input, std::string_view header, std::string_view newline,
                  std::span<const KeyedHandle> order, std::span<const RecordSpan> records,
                  std::size_t threads, InterruptCheck& check) {
  FdWriter writer(fd);
  std::size_t since_check = 0;
  const auto put = [&](std::string_view bytes) {
    writer.put(bytes);
    since_check += bytes.size();
  };
  put_ordered(put, input, header, newline, {}, records);
  if (threads <= 1 || order.size() < records_per_batch * 2) {
    // Batch by batch, asking `check` after each stretch of output.
    for (std::size_t first = 0; first < order.size(); first += records_per_batch) {
      const std::size_t count = std::min(records_per_batch, order.size() - first);
      put_ordered(put, input, {}, newline, order.subspan(first, count), records);
      if (since_check >= InterruptCheck::interval) {
        since_check = 0;
        if (check.should_stop()) break;
      }
    }
    return writer.finish();
  }
  // The header first, so that the records start at the file's offset.
  if (const int error = writer.finish(); error != 0) return error;
  if (std::optional<PositionedWrites> file = PositionedWrites::at_offset_of(fd)) {
    return write_positioned(*file, input, newline, order, records, threads, check);
  }
  // Each round gathers one batch per thread, then writes them in order.
  std::vector<std::string> batches(threads);
  for (std::size_t first = 0; first < order.size(); first += threads * records_per_batch) {
    const std::size_t round = std::min(order.size() - first, threads * records_per_batch);
    const std::size_t count = (round + records_per_batch - 1) / records_per_batch;
    parallel_for(count, threads, [&](std::size_t b) {
      const std::size_t from = first + b * records_per_batch;
      const std::size_t to = std::min(from + records_per_batch, first + round);
      std::string& batch = batches[b];
      batch.clear();
      for (std::size_t i = from; i < to; ++i) {
        const RecordSpan& record = records[order[i].row];
        const std::string_view text = input.substr(record.begin, record.end - record.begin);
        batch.append(text);
        if (!text.ends_with('\n')) batch.append(newline);
      }
    });
    for (std::size_t b = 0; b < count; ++b) writer.put(batches[b]);
    if (check.should_stop()) break;  // a round is a stretch of output
  }
  return writer.finish();
}

}  // namespace vesk::records
