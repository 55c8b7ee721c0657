/*
 * Sorts one segment of a delimited or JSON-lines text into a run. Each entry point scans the
 * records and sort-column cells from `from` to about `soft_end` and checks that the bytes decode,
 * reporting a fault or Unsure instead of sorting when they do not. read_and_write then reads each
 * sort column's cells into values and records how each column read. With a run descriptor it also
 * places missing values, sorts the records and writes them to the run; a negative descriptor makes
 * it a first pass that only reports the columns. Once `stop` says stop, the result is Unsure.
 */
#include "records/core/segment_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "records/core/json_lines.hpp"
#include "records/core/missing_placement.hpp"
#include "records/core/record_sort.hpp"
#include "records/core/spill_runs.hpp"
#include "records/core/byte_characters.hpp"
#include "records/core/utf8_check.hpp"

namespace vesk::records {

namespace {

// Whether some value of column `k` is a double, and whether some is not missing.
std::pair<bool, bool> reals_and_filled(std::span<const SortValue> cells, std::size_t count,
                                       std::size_t k) {
  bool reals = false;
  bool filled = false;
  // Cells are stored row after row, `count` per record, so column k is every count-th cell from k:
  // with three columns and k = 1 this visits cells 1, 4, 7 and so on.
  for (std::size_t at = k; at < cells.size(); at += count) {
    if (cells[at].kind() == SortValue::Kind::Float) reals = true;
    if (cells[at].kind() != SortValue::Kind::None) filled = true;
  }
  return {reals, filled};
}

// Reads the segment's sort columns and, with a run, sorts and writes it.
void read_and_write(std::string_view text, std::span<const RecordSpan> records,
                    std::vector<SortValue>& cells, std::span<const SegmentColumn> columns,
                    std::span<const bool> descending, const ValueReaders& readers, int run_fd,
                    std::string_view newline, std::size_t threads, WorkStop* stop,
                    Selection selection, SegmentResult& result) {
  const std::size_t count = columns.size();
  OrderKeys order_keys;  // the cells of a column in another text order view them
  for (std::size_t k = 0; k < count; ++k) {
    ColumnOptions options = columns[k].options;
    // A first pass only tells how the column reads: its texts need no keys.
    if (run_fd < 0) options.text_order = {};
    SegmentColumn found;
    found.missing_last = columns[k].missing_last;
    found.options = columns[k].options;
    if (run_fd < 0 && columns[k].mode == ColumnMode::Guess && options.decimal_comma) {
      // Read as numbers with the decimal comma, then as without it.
      std::vector<SortValue> texts;
      // The column's texts are kept because the comma read turns the cells into numbers; they are
      // put back below so that the plain read sees the original texts.
      for (std::size_t at = k; at < cells.size(); at += count) texts.push_back(cells[at]);
      const std::optional<bool> with_comma =
          read_decimal_comma_numbers(cells, count, k, true, threads, stop);
      // No answer from the comma read, or a stop, leaves the whole segment Unsure rather than
      // guessing the column.
      if (!with_comma || should_stop(stop)) {
        result.status = ScanStatus::Unsure;
        return;
      }
      if (*with_comma) {
        found.comma_numbers = true;
        // Only the comma reading's floats are taken here; whether the column is filled comes from
        // the plain read below.
        found.comma_reals = reals_and_filled(cells, count, k).first;
        for (std::size_t row = 0; row < texts.size(); ++row) cells[row * count + k] = texts[row];
      }
      // The read below then never uses the comma, so a Guess column reports both readings:
      // comma_numbers and comma_reals from this one, mode and reals from the plain one.
      options.decimal_comma = false;
    }
    const ColumnReading reading =
        read_column(cells, count, k, columns[k].mode, readers, threads, stop, options, &order_keys);
    const std::optional<ColumnMode> mode = reading.mode;
    if (reading.ambiguous_row && run_fd < 0 && !should_stop(stop)) {
      // Dates, one of them ambiguous: the caller judges the whole column.
      found.mode = ColumnMode::Date;
      found.filled = true;
      // The row's text is copied into the result, and filled is set because that row holds a
      // value; the loop then goes on to the next column without checking the mode.
      found.ambiguous = std::string(cells[*reading.ambiguous_row * count + k].as_str());
      result.columns.push_back(std::move(found));
      continue;
    }
    // A column with no mode, or a stop, makes the segment Unsure and leaves result.columns holding
    // only the columns read so far.
    if (!mode || should_stop(stop)) {
      result.status = ScanStatus::Unsure;
      return;
    }
    found.mode = *mode;
    std::tie(found.reals, found.filled) = reals_and_filled(cells, count, k);
    result.columns.push_back(std::move(found));
  }
  // A first pass ends here: its cells were read only to learn how each column reads, so nothing is
  // sorted or written.
  if (run_fd < 0) return;
  std::vector<std::optional<bool>> placements;
  for (const SegmentColumn& column : columns) placements.push_back(column.missing_last);
  // The sort and the write below use placed.cells and placed.descending, never the given cells and
  // directions, which were moved into this call.
  const PlacedCells placed = place_missing(
      std::move(cells), placements, std::vector<bool>(descending.begin(), descending.end()), stop);
  if (should_stop(stop)) {
    result.status = ScanStatus::Unsure;
    return;
  }
  // The placed directions are copied into a contiguous bool array so that a span of bool can view
  // them; the extra slot keeps the array nonempty even with no columns.
  const std::unique_ptr<bool[]> directions = std::make_unique<bool[]>(placed.descending.size() + 1);
  for (std::size_t k = 0; k < placed.descending.size(); ++k) {
    directions[k] = placed.descending[k] != 0;
  }
  const std::span<const bool> placed_down(directions.get(), placed.descending.size());
  const std::vector<KeyedHandle> order =
      sort_records(placed.cells, records.size(), placed_down, threads, stop, selection);
  if (should_stop(stop)) {
    result.status = ScanStatus::Unsure;
    return;
  }
  // A failed write is only recorded in the result; the caller acts on it.
  result.write_error =
      write_run(run_fd, text, records, order, placed.cells, placed_down.size(), newline);
}

}  // namespace

SegmentResult sort_segment(std::string_view text, std::size_t from, std::size_t soft_end,
                           const CsvDialect& dialect, std::span<const int> wanted,
                           std::span<const SegmentColumn> columns, std::span<const bool> descending,
                           const ValueReaders& readers, int run_fd, std::string_view newline,
                           std::size_t threads, WorkStop* stop, Selection selection) {
  SegmentResult result;
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  TextArena arena;
  const BodyScan scan = scan_body(text, from, std::min(soft_end, text.size()), dialect, wanted,
                                  columns.size(), records, cells, arena, stop);
  // An Unsure scan or a stop ends here, before any byte check.
  if (scan.status == ScanStatus::Unsure || should_stop(stop)) {
    result.status = ScanStatus::Unsure;
    return result;
  }
  // The bytes a reader of lines has decoded by the end of the scan: up to
  // the end of the line of a mistake.
  std::size_t scanned = scan.next;
  // On a fault, scanned reaches just past the newline after fault.at (or the text's end), so the
  // byte check covers the whole line of the fault.
  if (scan.status == ScanStatus::Fault) {
    const std::size_t line_end = text.find('\n', std::min(scan.fault.at, text.size()));
    scanned = line_end == std::string_view::npos ? text.size() : line_end + 1;
  }
  const std::string_view part = text.substr(from, scanned - from);
  // The encoding is checked before the scan's own fault is reported, so bad bytes on or before the
  // fault's line are not missed.
  if (dialect.characters != nullptr) {
    // A single-byte encoding: a byte it has no character for leaves the
    // segment to the reference reader, which words it.
    if (!is_plain_text(part, dialect.characters, threads, std::size_t{1} << 20, stop) ||
        should_stop(stop)) {
      result.status = ScanStatus::Unsure;
      return result;
    }
  } else if (!is_plain_utf8(part, threads, std::size_t{1} << 20, stop)) {
    // valid is the absolute offset of the first byte that does not decode, since utf8_prefix gives
    // the length of the part's decodable prefix.
    const std::size_t valid = from + utf8_prefix(part);
    if (should_stop(stop)) {
      result.status = ScanStatus::Unsure;
      return result;
    }
    // The records before the bad line, for a mistake that comes first.
    const std::size_t bad_line = line_start(text, valid);
    // The records are scanned again, in a fresh arena, only up to the start of the bad line;
    // fault_before_bad_bytes then picks between that scan's fault and the bad bytes.
    records.clear();
    cells.clear();
    TextArena scratch;
    const BodyScan before = scan_body(text.substr(0, bad_line), from, bad_line, dialect, wanted,
                                      columns.size(), records, cells, scratch, stop);
    result.status = before.status == ScanStatus::Unsure ? ScanStatus::Unsure : ScanStatus::Fault;
    result.fault = fault_before_bad_bytes(valid, bad_line, before.status, before.fault);
    return result;
  }
  if (scan.status == ScanStatus::Fault) {
    result.status = ScanStatus::Fault;
    result.fault = scan.fault;
    return result;
  }
  // next is set only after a clean scan; each earlier return leaves it at its default.
  result.next = scan.next;
  read_and_write(text, records, cells, columns, descending, readers, run_fd, newline, threads,
                 stop, selection, result);
  return result;
}

SegmentResult sort_json_segment(std::string_view text, std::size_t from, std::size_t soft_end,
                                std::span<const std::string> names,
                                std::span<const SegmentColumn> columns,
                                std::span<const bool> descending, const ValueReaders& readers,
                                int run_fd, std::string_view newline, std::size_t threads,
                                std::vector<bool>& present, WorkStop* stop,
                                Selection selection) {
  SegmentResult result;
  // The segment ends with the line that holds its last byte.
  std::size_t end = std::min(std::max(soft_end, from + 1), text.size());
  const std::size_t line_end = text.find('\n', end - 1);
  end = line_end == std::string_view::npos ? text.size() : line_end + 1;
  std::string_view part = text.substr(from, end - from);
  // Bytes that are no UTF-8: the lines before theirs are read, for a
  // mistake that comes first.
  std::optional<std::size_t> bad;
  if (!is_plain_utf8(part, threads, std::size_t{1} << 20, stop)) {
    if (should_stop(stop)) {
      result.status = ScanStatus::Unsure;
      return result;
    }
    // bad is the absolute offset of the first undecodable byte; part is cut back to the start of
    // its line, so only whole lines before it are scanned.
    bad = from + utf8_prefix(part);
    part = text.substr(from, line_start(text, *bad) - from);
  }
  JsonLinesScan scan = scan_json_lines(part, names, threads, std::size_t{1} << 20, stop);
  if (scan.status != ScanStatus::Ok || bad) {
    // A failed scan with no unread line (SIZE_MAX) has no line to point at, so it is Unsure like a
    // stop.
    if (should_stop(stop) || (scan.status != ScanStatus::Ok && scan.unread_line == SIZE_MAX)) {
      result.status = ScanStatus::Unsure;
      return result;
    }
    result.status = ScanStatus::Fault;
    // A scan failure takes precedence over bad bytes: the scan covered only the lines before the
    // bad one, so its failing line comes first.
    if (scan.status != ScanStatus::Ok) {
      // The reference reader reads the line, for the error it words.
      result.fault.kind = FaultKind::UnreadLine;
      result.fault.record = from + scan.unread_line;
      const std::size_t unread_end = text.find('\n', result.fault.record);
      result.fault.at = unread_end == std::string_view::npos ? text.size() : unread_end + 1;
    } else {
      result.fault.kind = FaultKind::NotUtf8;
      // record is the start of the bad line, which is where part was cut.
      result.fault.record = from + part.size();
      result.fault.at = *bad;
    }
    return result;
  }
  // The scan's spans are relative to part, which starts at from; they are shifted to offsets in
  // text before the write reads them.
  for (RecordSpan& record : scan.records) {
    record.begin += from;
    record.end += from;
  }
  present = scan.present;
  // next is end, the start of the line after the segment's last one.
  result.next = end;
  if (!scan.records.empty()) {
    // Only a segment with records reports its first record's newline and where that record ends.
    result.first_newline = first_record_newline(text, scan.records);
    result.first_record_end = scan.records.front().end;
  }
  read_and_write(text, scan.records, scan.cells, columns, descending, readers, run_fd, newline,
                 threads, stop, selection, result);
  return result;
}

}  // namespace vesk::records
