#include "records/core/ordered_output.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records/core/fd_writer.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Records gathered by one thread in one round of a parallel write.
constexpr std::size_t records_per_batch = std::size_t{1} << 14;

// Bytes of a gathered batch handed to the writer's buffer at a time.
constexpr std::size_t write_slice = std::size_t{1} << 18;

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
                  std::size_t threads, InterruptCheck& check, WorkProgress* progress) {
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
      advanced(progress, count);
      if (since_check >= InterruptCheck::interval) {
        since_check = 0;
        if (check.should_stop()) break;
      }
    }
    return writer.finish();
  }
  // Each round gathers one batch per thread while the round before it is
  // written, in order, by one of the threads: the output stays one stream
  // of writes, and the gathering takes place beside it. `check` is asked
  // after each round written, which a stop ends the output after.
  std::vector<std::string> gathering(threads);
  std::vector<std::string> writing(threads);
  std::size_t unwritten = 0;  // batches of `writing` gathered, not yet written
  std::size_t unwritten_records = 0;  // the records they hold
  for (std::size_t first = 0;; first += threads * records_per_batch) {
    const std::size_t round =
        first < order.size() ? std::min(order.size() - first, threads * records_per_batch) : 0;
    const std::size_t count = (round + records_per_batch - 1) / records_per_batch;
    if (count == 0 && unwritten == 0) break;
    const std::size_t writes = unwritten > 0 ? 1 : 0;  // task 0, taken first
    parallel_for(count + writes, threads, [&](std::size_t task) {
      if (task < writes) {
        // Through the writer's buffer, a slice at a time: the kernel copies
        // a buffer this thread just filled several times as fast as a batch
        // of megabytes another thread wrote (JSON Lines wrote slower on 4
        // threads than on one without it).
        for (std::size_t b = 0; b < unwritten; ++b) {
          const std::string_view batch = writing[b];
          for (std::size_t at = 0; at < batch.size(); at += write_slice) {
            writer.put(batch.substr(at, write_slice));
          }
        }
        advanced(progress, unwritten_records);
        return;
      }
      const std::size_t from = first + (task - writes) * records_per_batch;
      const std::size_t to = std::min(from + records_per_batch, first + round);
      std::string& batch = gathering[task - writes];
      batch.clear();
      for (std::size_t i = from; i < to; ++i) {
        const RecordSpan& record = records[order[i].row];
        const std::string_view text = input.substr(record.begin, record.end - record.begin);
        batch.append(text);
        if (!text.ends_with('\n')) batch.append(newline);
      }
    });
    if (writes > 0 && check.should_stop()) break;  // a round is a stretch of output
    std::swap(gathering, writing);
    unwritten = count;
    unwritten_records = round;
  }
  return writer.finish();
}

}  // namespace vesk::records
