#include "records/core/delimited_sort.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

#include "records/core/json_lines.hpp"
#include "records/core/limit_scan.hpp"
#include "records/core/missing_placement.hpp"
#include "records/core/order_check.hpp"
#include "records/core/parallel_scan.hpp"
#include "records/core/record_sort.hpp"
#include "records/core/text_ranks.hpp"
#include "records/core/byte_characters.hpp"
#include "records/core/utf8_check.hpp"

namespace vesk::records {

namespace {

SortedInput unsure() {
  SortedInput sorted;
  sorted.status = ScanStatus::Unsure;
  return sorted;
}

SortedInput faulty(InputFault fault) {
  SortedInput sorted;
  sorted.status = ScanStatus::Fault;
  sorted.fault = std::move(fault);
  return sorted;
}

// Reads the sort columns' values and sorts: false when the reference
// reader must read the input, or (with `sorted.status` Fault) when a column
// holds dates whose day and month could be swapped.
bool read_and_sort(std::vector<SortValue>& cells, const std::vector<SortKeyColumn>& columns,
                   const ValueReaders& readers,
                   const std::function<void(Stage, std::size_t)>& on_stage, std::size_t threads,
                   WorkStop* stop, Selection selection, SortedInput& sorted) {
  on_stage(Stage::Reading, sorted.records.size());
  OrderKeys order_keys;  // the cells of a column in another text order view them
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ColumnReading reading = read_column(cells, columns.size(), k, columns[k].mode, readers,
                                              threads, stop, columns[k].options, &order_keys);
    if (reading.ambiguous_row && !should_stop(stop)) {
      sorted.status = ScanStatus::Fault;
      sorted.fault.kind = FaultKind::AmbiguousDate;
      sorted.fault.column = k;
      sorted.fault.text = std::string(cells[*reading.ambiguous_row * columns.size() + k].as_str());
      return false;
    }
    const std::optional<ColumnMode> mode = reading.mode;
    if (!mode || should_stop(stop)) return false;
    if (*mode == ColumnMode::Text) rank_texts(cells, columns.size(), k, 4096, stop);
    if (should_stop(stop)) return false;
  }

  on_stage(selection.check ? Stage::Checking : Stage::Sorting, sorted.records.size());
  std::vector<std::optional<bool>> placements;
  std::vector<bool> directions;
  for (const SortKeyColumn& column : columns) {
    placements.push_back(column.missing_last);
    directions.push_back(column.descending);
  }
  PlacedCells placed = place_missing(std::move(cells), placements, directions, stop);
  if (should_stop(stop)) return false;
  const std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(placed.descending.size());
  for (std::size_t k = 0; k < placed.descending.size(); ++k) {
    descending[k] = placed.descending[k] != 0;
  }
  if (selection.check) {
    const std::optional<std::size_t> out_of_order =
        first_out_of_order(placed.cells, sorted.records.size(),
                           {descending.get(), placed.descending.size()}, selection.unique,
                           threads, stop);
    if (out_of_order) sorted.order.push_back({0, *out_of_order});
    return !should_stop(stop);
  }
  sorted.order = sort_records(std::move(placed.cells), sorted.records.size(),
                              {descending.get(), placed.descending.size()}, threads, stop,
                              selection);
  return !should_stop(stop);
}

// With a limit alone, the plan of a scan that keeps only the records that can
// be among the first (limit_scan.hpp), when the columns allow it: the first
// read as numbers (or guessed so), with missing values where they go by
// default; no column whose reading depends on values of records left out
// (numbers with a decimal comma, dates named --date, dates read by the
// command itself).
std::optional<LimitScanColumns> limit_scan_columns(const std::vector<SortKeyColumn>& columns,
                                                   const ValueReaders& readers,
                                                   Selection selection) {
  if (!selection.limit || selection.unique || selection.check || columns.empty() || readers.date) {
    return std::nullopt;
  }
  const SortKeyColumn& first = columns.front();
  if ((first.mode != ColumnMode::Guess && first.mode != ColumnMode::Numeric) ||
      first.missing_last) {
    return std::nullopt;
  }
  LimitScanColumns plan;
  plan.first_guessed = first.mode == ColumnMode::Guess;
  plan.first_descending = first.descending;
  plan.date_format = readers.date_format;
  for (const SortKeyColumn& column : columns) {
    if (column.options.decimal_comma || column.mode == ColumnMode::Date) return std::nullopt;
    plan.guessed.push_back(column.mode == ColumnMode::Guess);
  }
  return plan;
}

// The records of a scan with a limit, and how the guessed columns read (all
// of them settled by the whole input); nothing when the scan gave up or a
// column could still read as dates.
std::optional<std::vector<SortKeyColumn>> scan_for_limit(
    std::string_view input, std::size_t from, const CsvDialect& dialect,
    const std::vector<int>& wanted, const std::vector<SortKeyColumn>& columns,
    const LimitScanColumns& plan, std::size_t limit, std::size_t kept_at_most,
    const Parallelism& parallelism, ParallelBody& body) {
  std::atomic<bool> given_up{false};
  std::atomic<std::size_t> kept{0};
  body = scan_body_parallel(input, from, dialect, wanted, columns.size(), parallelism.threads,
                            parallelism.block, parallelism.stop, [&] {
                              return std::make_unique<FirstKeysFilter>(plan, limit, given_up, kept,
                                                                       kept_at_most);
                            });
  if (given_up.load() || body.scan.status != ScanStatus::Ok) return std::nullopt;
  std::vector<SortKeyColumn> settled = columns;
  settled[0].mode = ColumnMode::Numeric;
  for (std::size_t k = 1; k < columns.size(); ++k) {
    if (!plan.guessed[k]) continue;
    bool numbers = true;
    bool dates = true;
    for (const std::unique_ptr<RecordFilter>& filter : body.filters) {
      const auto& seen = static_cast<const FirstKeysFilter&>(*filter);
      numbers = numbers && seen.all_numbers(k);
      dates = dates && seen.all_dates(k);
    }
    if (!numbers && dates) return std::nullopt;  // dates: an ambiguous one anywhere is an error
    settled[k].mode = numbers ? ColumnMode::Numeric : ColumnMode::Text;
  }
  return settled;
}

}  // namespace

SortedInput sort_delimited(std::string_view input, const CsvDialect& dialect,
                           const std::vector<SortKeyColumn>& columns, bool header,
                           const ValueReaders& readers,
                           const std::function<void(Stage, std::size_t)>& on_stage,
                           Parallelism parallelism, Selection selection) {
  const std::size_t threads = parallelism.threads;
  WorkStop* const stop = parallelism.stop;
  on_stage(Stage::Scanning, 0);
  std::optional<std::size_t> bad;
  input = delimited_text(input, dialect);
  if (dialect.characters != nullptr) {
    // A single-byte encoding: a byte it has no character for leaves the
    // input to the reference reader, which words it.
    if (!is_plain_text(input, dialect.characters, threads, parallelism.block, stop) ||
        should_stop(stop))
      return unsure();
  } else {
    // Bytes that are no UTF-8: the records before their line are read, for a
    // mistake that comes first, up to the line that holds them.
    if (!is_plain_utf8(input, threads, parallelism.block, stop)) {
      if (should_stop(stop)) return unsure();
      bad = utf8_prefix(input);
    }
  }
  const std::size_t bad_line = bad ? line_start(input, *bad) : input.size();
  const std::string_view readable = input.substr(0, bad_line);
  SortedInput sorted;
  sorted.text = input;
  const HeaderScan first = scan_header(readable, dialect);
  if (first.status == ScanStatus::Unsure) return unsure();
  if (bad && (first.status == ScanStatus::Fault || !first.found)) {
    return faulty(fault_before_bad_bytes(*bad, bad_line, first.status, first.fault));
  }
  if (first.status == ScanStatus::Fault) return faulty(first.fault);
  if (!first.found) return sorted;
  if (header) sorted.header = first.text;
  sorted.newline = first.crlf ? "\r\n" : "\n";

  const std::optional<std::vector<std::size_t>> positions = readers.positions(first.names);
  if (!positions || positions->size() != columns.size()) return unsure();
  std::vector<int> wanted(first.names.size(), -1);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::size_t field = (*positions)[k];
    if (field >= wanted.size() || wanted[field] >= 0) return unsure();
    wanted[field] = static_cast<int>(k);
  }

  const std::size_t body_start = header ? first.body_start : 0;
  ParallelBody body;
  std::optional<std::vector<SortKeyColumn>> settled;
  if (const std::optional<LimitScanColumns> plan = limit_scan_columns(columns, readers, selection);
      plan && !bad) {
    settled = scan_for_limit(readable, body_start, dialect, wanted, columns, *plan,
                             *selection.limit, selection.kept_at_most.value_or(SIZE_MAX),
                             parallelism, body);
    if (should_stop(stop)) return unsure();
  }
  if (!settled && selection.kept_at_most) return unsure();
  if (!settled) {
    body = scan_body_parallel(readable, body_start, dialect, wanted, columns.size(), threads,
                              parallelism.block, stop);
  }
  if (should_stop(stop) || body.scan.status == ScanStatus::Unsure) return unsure();
  if (bad) return faulty(fault_before_bad_bytes(*bad, bad_line, body.scan.status, body.scan.fault));
  if (body.scan.status == ScanStatus::Fault) return faulty(body.scan.fault);
  sorted.records = std::move(body.records);
  std::vector<SortValue>& cells = body.cells;

  if (!read_and_sort(cells, settled ? *settled : columns, readers, on_stage, threads, stop,
                     selection, sorted)) {
    return sorted.status == ScanStatus::Fault ? faulty(std::move(sorted.fault)) : unsure();
  }
  if (!selection.check) on_stage(Stage::Writing, sorted.records.size());
  return sorted;
}

SortedInput sort_json_lines(std::string_view input, const std::vector<std::string>& names,
                            const std::vector<SortKeyColumn>& columns, const ValueReaders& readers,
                            const std::function<void(Stage, std::size_t)>& on_stage,
                            Parallelism parallelism, Selection selection) {
  const std::size_t threads = parallelism.threads;
  WorkStop* const stop = parallelism.stop;
  on_stage(Stage::Scanning, 0);
  input = without_byte_order_mark(input);
  // Bytes that are no UTF-8: the lines before theirs are read, for a
  // mistake that comes first.
  std::optional<std::size_t> bad;
  if (!is_plain_utf8(input, threads, parallelism.block, stop)) {
    if (should_stop(stop)) return unsure();
    bad = utf8_prefix(input);
  }
  const std::size_t bad_line = bad ? line_start(input, *bad) : input.size();
  JsonLinesScan scan =
      scan_json_lines(input.substr(0, bad_line), names, threads, parallelism.block, stop);
  if (scan.status != ScanStatus::Ok) {
    if (scan.unread_line == SIZE_MAX || should_stop(stop)) return unsure();
    // The reference reader reads the line, for the error it words.
    InputFault fault;
    fault.kind = FaultKind::UnreadLine;
    fault.record = scan.unread_line;
    const std::size_t line_end = input.find('\n', scan.unread_line);
    fault.at = line_end == std::string_view::npos ? input.size() : line_end + 1;
    return faulty(std::move(fault));
  }
  if (bad) {
    InputFault fault;
    fault.kind = FaultKind::NotUtf8;
    fault.record = bad_line;
    fault.at = *bad;
    return faulty(std::move(fault));
  }
  SortedInput sorted;
  sorted.text = input;
  if (scan.records.empty()) return sorted;
  // A column that no record has is an error, which names the first
  // record's keys: the reference reader reads that record to word it.
  for (std::size_t k = 0; k < scan.present.size(); ++k) {
    if (scan.present[k]) continue;
    InputFault fault;
    fault.kind = FaultKind::AbsentColumn;
    fault.column = k;
    fault.record = 0;
    fault.at = scan.records.front().end;
    return faulty(std::move(fault));
  }
  sorted.newline = first_record_newline(input, scan.records);
  sorted.records = std::move(scan.records);
  if (!read_and_sort(scan.cells, columns, readers, on_stage, threads, stop, selection, sorted)) {
    return sorted.status == ScanStatus::Fault ? faulty(std::move(sorted.fault)) : unsure();
  }
  if (!selection.check) on_stage(Stage::Writing, sorted.records.size());
  return sorted;
}

}  // namespace vesk::records
