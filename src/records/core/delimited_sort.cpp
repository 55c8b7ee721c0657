#include "records/core/delimited_sort.hpp"

#include "records/core/record_sort.hpp"
#include "records/core/utf8_check.hpp"

namespace vesk::records {

namespace {

SortedInput unsure() {
  SortedInput sorted;
  sorted.status = ScanStatus::Unsure;
  return sorted;
}

}  // namespace

SortedInput sort_delimited(std::string_view input, char delimiter,
                           const std::vector<SortColumnSpec>& columns,
                           const std::function<void(Stage)>& on_stage) {
  on_stage(Stage::Scanning);
  if (!is_plain_utf8(input)) return unsure();
  input = without_byte_order_mark(input);
  SortedInput sorted;
  sorted.text = input;
  const HeaderScan header = scan_header(input, delimiter);
  if (header.status != ScanStatus::Ok) return unsure();
  if (!header.found) return sorted;
  sorted.header = header.text;
  sorted.newline = header.crlf ? "\r\n" : "\n";

  // The first field of each name feeds the sort column of that name.
  std::vector<int> wanted(header.names.size(), -1);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::size_t field = 0;
    while (field < header.names.size() && header.names[field] != columns[k].name) ++field;
    if (field == header.names.size()) return unsure();  // no such column
    wanted[field] = static_cast<int>(k);
  }

  std::vector<SortValue> cells;
  TextArena arena;
  const BodyScan body = scan_body(input, header.body_start, input.size(), delimiter, wanted,
                                  columns.size(), sorted.records, cells, arena);
  if (body.status != ScanStatus::Ok) return unsure();

  on_stage(Stage::Reading);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    read_column(cells, columns.size(), k, columns[k].mode);
  }

  on_stage(Stage::Sorting);
  const std::unique_ptr<bool[]> descending = std::make_unique<bool[]>(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) descending[k] = columns[k].descending;
  if (columns.empty()) {
    sorted.order.resize(sorted.records.size());
    for (std::size_t row = 0; row < sorted.order.size(); ++row) sorted.order[row] = {0, row};
  } else {
    sorted.order = sort_records(cells, {descending.get(), columns.size()});
  }
  on_stage(Stage::Writing);
  return sorted;
}

}  // namespace vesk::records
