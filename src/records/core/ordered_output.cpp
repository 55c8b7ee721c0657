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
    advanced(progress, round);
    if (check.should_stop()) break;  // a round is a stretch of output
  }
  return writer.finish();
}

}  // namespace vesk::records
