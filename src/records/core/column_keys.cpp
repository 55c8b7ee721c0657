#include "records/core/column_keys.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <vector>

#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

enum class Outcome { Read, NotAll, Unsure };

SortValue cell_of(const Reading& reading) {
  switch (reading.kind) {
    case Reading::Kind::Int:
      return SortValue::from_int(reading.int_value);
    case Reading::Kind::Float:
      return SortValue::from_float(reading.float_value);
    default:
      break;
  }
  return SortValue::none();
}

// Reads every value of the column with `read` into `keys`. With `give_up`,
// stops at the first value that is present and gives None (NotAll). Cells
// that are numbers already (JSON numbers) go to `read_number`, which keeps
// them or gives None; None cells are missing values.
template <class Read, class ReadNumber>
Outcome read_all(std::span<const SortValue> cells, std::size_t columns, std::size_t column,
                 bool give_up, Read&& read, ReadNumber&& read_number, std::vector<SortValue>& keys,
                 bool& any_real, WorkStop* stop) {
  keys.reserve(cells.size() / columns);
  std::size_t until_check = WorkStop::check_rows;
  for (std::size_t at = column; at < cells.size(); at += columns) {
    if (--until_check == 0) {
      until_check = WorkStop::check_rows;
      if (should_stop(stop)) return Outcome::Unsure;
    }
    const SortValue& cell = cells[at];
    Reading reading;
    if (cell.kind() == SortValue::Kind::None) {
      keys.push_back(SortValue::none());
      continue;
    }
    if (cell.kind() == SortValue::Kind::Str) {
      const std::string_view text = cell.as_str();
      if (is_placeholder(text)) {
        keys.push_back(SortValue::none());
        continue;
      }
      reading = read(text);
    } else {
      reading = read_number(cell);
    }
    if (reading.kind == Reading::Kind::Unsure) return Outcome::Unsure;
    if (reading.kind == Reading::Kind::None && give_up) return Outcome::NotAll;
    any_real |= reading.kind == Reading::Kind::Float;
    keys.push_back(cell_of(reading));
  }
  return Outcome::Read;
}

Reading number_of_cell(const SortValue& cell) {
  return cell.kind() == SortValue::Kind::Int ? Reading::integer(cell.as_int())
                                             : Reading::real(cell.as_float());
}

// A number is no date.
Reading no_date(const SortValue&) { return Reading::none(); }

void store(std::span<SortValue> cells, std::size_t columns, std::size_t column,
           const std::vector<SortValue>& keys, bool any_real) {
  std::size_t row = 0;
  for (std::size_t at = column; at < cells.size(); at += columns, ++row) {
    SortValue key = keys[row];
    if (any_real && key.kind() == SortValue::Kind::Int) {
      key = SortValue::from_float(static_cast<double>(key.as_int()));
    }
    cells[at] = key;
  }
}

// Rows per task of the parallel passes.
constexpr std::size_t rows_per_task = std::size_t{1} << 16;

// Every value read by the fast reading alone, on several threads, or false
// (nothing stored) when some value needs a slow reader.
bool read_numbers_fast(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                       std::size_t threads, WorkStop* stop) {
  const std::size_t rows = cells.size() / columns;
  const std::size_t tasks = (rows + rows_per_task - 1) / rows_per_task;
  std::vector<SortValue> keys(rows);
  std::atomic<bool> settled{true};
  std::atomic<bool> any_real{false};
  parallel_for(
      tasks, threads,
      [&](std::size_t task) {
    const std::size_t end = std::min(rows, (task + 1) * rows_per_task);
    bool real = false;
    for (std::size_t row = task * rows_per_task; row < end && settled; ++row) {
      const SortValue& cell = cells[row * columns + column];
      if (cell.kind() != SortValue::Kind::Str) {
        keys[row] = cell;  // a number, or None
        real |= cell.kind() == SortValue::Kind::Float;
        continue;
      }
      const std::string_view text = cell.as_str();
      if (is_placeholder(text)) {
        keys[row] = SortValue::none();
        continue;
      }
      const Reading reading = read_number_fast(text);
      if (reading.kind == Reading::Kind::Unsure) {
        settled = false;
        return;
      }
      real |= reading.kind == Reading::Kind::Float;
      keys[row] = cell_of(reading);
    }
    if (real) any_real = true;
      },
      stop);
  if (!settled) return false;
  store(cells, columns, column, keys, any_real);
  return true;
}

}  // namespace

std::optional<ColumnMode> read_column(std::span<SortValue> cells, std::size_t columns,
                                      std::size_t column, ColumnMode mode,
                                      const ValueReaders& readers, std::size_t threads,
                                      WorkStop* stop) {
  const bool guess = mode == ColumnMode::Guess;
  if ((guess || mode == ColumnMode::Numeric) && threads > 1 &&
      read_numbers_fast(cells, columns, column, threads, stop)) {
    return ColumnMode::Numeric;
  }
  const auto number = [&](std::string_view text) {
    const Reading fast = read_number_fast(text);
    return fast.kind == Reading::Kind::Unsure ? readers.number(text) : fast;
  };
  if (guess || mode == ColumnMode::Numeric) {
    std::vector<SortValue> keys;
    bool any_real = false;
    const Outcome outcome =
        read_all(cells, columns, column, guess, number, number_of_cell, keys, any_real, stop);
    if (outcome == Outcome::Unsure) return std::nullopt;
    if (outcome == Outcome::Read) {
      store(cells, columns, column, keys, any_real);
      return ColumnMode::Numeric;
    }
  }
  if (guess || mode == ColumnMode::Date) {
    std::vector<SortValue> keys;
    bool any_real = false;
    const auto date = [&](std::string_view text) {
      if (readers.iso_dates) {
        const Reading fast = read_iso_date_fast(text);
        if (fast.kind != Reading::Kind::Unsure) return fast;
      }
      return readers.date(text);
    };
    const Outcome outcome =
        read_all(cells, columns, column, guess, date, no_date, keys, any_real, stop);
    if (outcome == Outcome::Unsure) return std::nullopt;
    if (outcome == Outcome::Read) {
      store(cells, columns, column, keys, false);
      return ColumnMode::Date;
    }
  }
  // JSON numbers in a text column read as their JSON text: integers of up
  // to eight characters here, anything longer by the reference reader.
  const std::size_t rows = cells.size() / columns;
  std::atomic<bool> settled{true};
  parallel_for(
      (rows + rows_per_task - 1) / rows_per_task, threads,
      [&](std::size_t task) {
    const std::size_t end = std::min(rows, (task + 1) * rows_per_task);
    for (std::size_t row = task * rows_per_task; row < end; ++row) {
      SortValue& cell = cells[row * columns + column];
      if (cell.kind() == SortValue::Kind::Str) {
        if (is_placeholder(cell.as_str())) cell = SortValue::none();
      } else if (cell.kind() == SortValue::Kind::Int) {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, cell.as_int());
        const std::string_view text(digits, static_cast<std::size_t>(written.ptr - digits));
        if (text.size() > SortValue::inline_text_capacity) {
          settled = false;
        } else {
          cell = SortValue::from_str(text);
        }
      } else if (cell.kind() != SortValue::Kind::None) {
        settled = false;
      }
    }
      },
      stop);
  if (!settled) return std::nullopt;
  return ColumnMode::Text;
}

}  // namespace vesk::records
