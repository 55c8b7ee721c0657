#include "records/core/delimited_sort.hpp"

#include "records/core/json_lines.hpp"
#include "records/core/missing_placement.hpp"
#include "records/core/parallel_scan.hpp"
#include "records/core/record_sort.hpp"
#include "records/core/text_ranks.hpp"
#include "records/core/utf8_check.hpp"

namespace vesk::records {

namespace {

SortedInput unsure() {
  SortedInput sorted;
  sorted.status = ScanStatus::Unsure;
  return sorted;
}

// Reads the sort columns' values and sorts: false when the reference
// reader must read the input.
bool read_and_sort(std::vector<SortValue>& cells, const std::vector<SortKeyColumn>& columns,
                   const ValueReaders& readers,
                   const std::function<void(Stage, std::size_t)>& on_stage, std::size_t threads,
                   WorkStop* stop, Selection selection, SortedInput& sorted) {
  on_stage(Stage::Reading, sorted.records.size());
  OrderKeys order_keys;  // the cells of a column in another text order view them
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::optional<ColumnMode> mode = read_column(cells, columns.size(), k, columns[k].mode,
                                                       readers, threads, stop, columns[k].options,
                                                       &order_keys);
    if (!mode || should_stop(stop)) return false;
    if (*mode == ColumnMode::Text) rank_texts(cells, columns.size(), k, 4096, stop);
    if (should_stop(stop)) return false;
  }

  on_stage(Stage::Sorting, sorted.records.size());
  std::vector<std::optional<bool>> placements;
  std::vector<bool> directions;
  for (const SortKeyColumn& column : columns) {
    placements.push_back(column.missing_last);
    directions.push_back(column.descending);
  }
  PlacedCells placed = place_missing(std::move(cells), placements, directions);
  const std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(placed.descending.size());
  for (std::size_t k = 0; k < placed.descending.size(); ++k) {
    descending[k] = placed.descending[k] != 0;
  }
  sorted.order = sort_records(std::move(placed.cells), sorted.records.size(),
                              {descending.get(), placed.descending.size()}, threads, stop,
                              selection);
  return !should_stop(stop);
}

}  // namespace

SortedInput sort_delimited(std::string_view input, char delimiter,
                           const std::vector<SortKeyColumn>& columns, bool header,
                           const ValueReaders& readers,
                           const std::function<void(Stage, std::size_t)>& on_stage,
                           Parallelism parallelism, Selection selection) {
  const std::size_t threads = parallelism.threads;
  WorkStop* const stop = parallelism.stop;
  on_stage(Stage::Scanning, 0);
  if (!is_plain_utf8(input, threads, parallelism.block, stop) || should_stop(stop)) return unsure();
  input = without_byte_order_mark(input);
  SortedInput sorted;
  sorted.text = input;
  const HeaderScan first = scan_header(input, delimiter);
  if (first.status != ScanStatus::Ok) return unsure();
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
  ParallelBody body = scan_body_parallel(input, body_start, delimiter, wanted, columns.size(),
                                         threads, parallelism.block, stop);
  if (body.scan.status != ScanStatus::Ok) return unsure();
  sorted.records = std::move(body.records);
  std::vector<SortValue>& cells = body.cells;

  if (!read_and_sort(cells, columns, readers, on_stage, threads, stop, selection, sorted)) {
    return unsure();
  }
  on_stage(Stage::Writing, sorted.records.size());
  return sorted;
}

SortedInput sort_json_lines(std::string_view input, const std::vector<std::string>& names,
                            const std::vector<SortKeyColumn>& columns, const ValueReaders& readers,
                            const std::function<void(Stage, std::size_t)>& on_stage,
                            Parallelism parallelism, Selection selection) {
  const std::size_t threads = parallelism.threads;
  WorkStop* const stop = parallelism.stop;
  on_stage(Stage::Scanning, 0);
  if (!is_plain_utf8(input, threads, parallelism.block, stop) || should_stop(stop)) return unsure();
  input = without_byte_order_mark(input);
  JsonLinesScan scan = scan_json_lines(input, names, threads, parallelism.block, stop);
  if (scan.status != ScanStatus::Ok) return unsure();
  SortedInput sorted;
  sorted.text = input;
  if (scan.records.empty()) return sorted;
  // A column that no record has is an error, worded by the reference reader.
  for (const bool found : scan.present) {
    if (!found) return unsure();
  }
  sorted.newline = first_record_newline(input, scan.records);
  sorted.records = std::move(scan.records);
  if (!read_and_sort(scan.cells, columns, readers, on_stage, threads, stop, selection, sorted)) {
    return unsure();
  }
  on_stage(Stage::Writing, sorted.records.size());
  return sorted;
}

}  // namespace vesk::records
