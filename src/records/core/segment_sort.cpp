#include "records/core/segment_sort.hpp"

#include <memory>

#include "records/core/record_sort.hpp"
#include "records/core/spill_runs.hpp"
#include "records/core/utf8_check.hpp"

namespace vesk::records {

SegmentResult sort_segment(std::string_view text, std::size_t from, std::size_t soft_end,
                           char delimiter, std::span<const int> wanted,
                           std::span<const SegmentColumn> columns, std::span<const bool> descending,
                           const ValueReaders& readers, int run_fd, std::string_view newline,
                           std::size_t threads) {
  SegmentResult result;
  const std::size_t count = columns.size();
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  TextArena arena;
  const BodyScan scan =
      scan_body(text, from, std::min(soft_end, text.size()), delimiter, wanted, count, records,
                cells, arena);
  if (scan.status != ScanStatus::Ok || !is_plain_utf8(text.substr(from, scan.next - from), threads, std::size_t{1} << 20)) {
    result.status = ScanStatus::Unsure;
    return result;
  }
  result.next = scan.next;
  for (std::size_t k = 0; k < count; ++k) {
    const std::optional<ColumnMode> mode = read_column(cells, count, k, columns[k].mode, readers, threads);
    if (!mode) {
      result.status = ScanStatus::Unsure;
      return result;
    }
    bool reals = false;
    for (std::size_t at = k; at < cells.size(); at += count) {
      if (cells[at].kind() == SortValue::Kind::Float) reals = true;
    }
    if (columns[k].reals) {
      for (std::size_t at = k; at < cells.size(); at += count) {
        if (cells[at].kind() == SortValue::Kind::Int) {
          cells[at] = SortValue::real(static_cast<double>(cells[at].as_integer()));
        }
      }
    }
    result.columns.push_back({*mode, reals});
  }
  if (run_fd < 0) return result;
  const std::vector<KeyedHandle> order =
      count == 0 ? std::vector<KeyedHandle>{} : sort_records(cells, descending, threads);
  if (count == 0) {
    std::vector<KeyedHandle> in_order(records.size());
    for (std::size_t row = 0; row < records.size(); ++row) in_order[row] = {0, row};
    result.write_error = write_run(run_fd, text, records, in_order, cells, count, newline);
    return result;
  }
  result.write_error = write_run(run_fd, text, records, order, cells, count, newline);
  return result;
}

}  // namespace vesk::records
