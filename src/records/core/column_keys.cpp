#include "records/core/column_keys.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "reading/core/date_format.hpp"
#include "reading/core/date_reading.hpp"
#include "reading/core/number_reading.hpp"
#include "records/core/number_cells.hpp"
#include "records/core/page_giving.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

bool stopped_by(const WorkStop* stop) { return stop != nullptr && stop->stopped(); }

// Rows per task of the parallel passes.
constexpr std::size_t rows_per_task = std::size_t{1} << 16;

// After each stretch of WorkStop::check_rows rows of a pass: counts them as
// done and asks whether to stop.
bool rows_done(WorkStop* stop) {
  advanced(stop, WorkStop::check_rows);
  return should_stop(stop);
}

// Distinct texts a task remembers the reading of.
constexpr std::size_t remembered_texts = 4096;

// What the slower readings made of each distinct text of a task: dates
// repeat in most columns, and a date is read by trying its forms in turn.
template <class Value>
class Remembered {
 public:
  template <class Read>
  Value get(std::string_view text, Read&& read) {
    if (const auto found = known_.find(text); found != known_.end()) return found->second;
    const Value value = read(text);
    if (known_.size() < remembered_texts) known_.emplace(text, value);
    return value;
  }

 private:
  std::unordered_map<std::string_view, Value> known_;
};


// The number of a text written with a decimal comma.
SortValue comma_number_of_text(std::string_view text, std::string& scratch) {
  reading::with_decimal_point(text, scratch);
  return number_of_text(scratch);
}

// Each text of a column becomes its key in `order`, kept in `keys`.
void order_texts(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                 TextOrder order, OrderKeys& keys, std::size_t threads, WorkStop* stop) {
  const std::size_t rows = cells.size() / columns;
  const std::size_t tasks = (rows + rows_per_task - 1) / rows_per_task;
  const std::size_t first_arena = keys.size();
  for (std::size_t task = 0; task < tasks; ++task) keys.push_back(std::make_unique<TextArena>());
  parallel_for(
      tasks, threads,
      [&](std::size_t task) {
    TextArena& arena = *keys[first_arena + task];
    std::string key;
    const std::size_t end = std::min(rows, (task + 1) * rows_per_task);
    for (std::size_t row = task * rows_per_task; row < end; ++row) {
      if ((row - task * rows_per_task) % WorkStop::check_rows == WorkStop::check_rows - 1 &&
          rows_done(stop)) {
        return;
      }
      SortValue& cell = cells[row * columns + column];
      if (cell.kind() != SortValue::Kind::Str) continue;
      const std::string_view text = cell.as_str();
      key.clear();
      append_order_key(text, order, key);
      if (key == text) continue;
      cell = SortValue::from_str(key.size() <= SortValue::inline_text_capacity ? std::string_view(key)
                                                                              : arena.store(key));
    }
      },
      stop);
}

// A date's cell, or nothing for a date whose day and month could be swapped.
struct DateCell {
  SortValue cell;
  bool ambiguous = false;
};

DateCell date_of_text(std::string_view text, const reading::DateFormat* format) {
  if (format == nullptr) {  // a format of the user's comes first
    const Reading fast = read_iso_date_fast(text);
    if (fast.kind == Reading::Kind::Int) return {SortValue::from_int(fast.int_value)};
    if (fast.kind == Reading::Kind::None) return {SortValue::none()};
  }
  const reading::DateReading found = reading::read_date(text, format);
  switch (found.kind) {
    case reading::DateReading::Kind::Moment:
      return {SortValue::from_int(found.moment)};
    case reading::DateReading::Kind::Ambiguous:
      return {SortValue::none(), true};
    case reading::DateReading::Kind::None:
      break;
  }
  return {SortValue::none()};
}

// Where a pass over the column stopped.
struct Pass {
  std::atomic<bool> all_read{true};   // every present value gave a key
  std::atomic<bool> settled{true};    // no value needs the reference reader
  std::atomic<std::size_t> first_ambiguous{SIZE_MAX};
};

// What a stretch of a column's numbers holds: a double, and anything that
// is not exact as a double (an Exact cell, an integer beyond 2^53).
struct DoublesCheck {
  bool real = false;
  bool lossless = true;
};

DoublesCheck check_doubles(std::span<const SortValue> keys) {
  constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
  DoublesCheck check;
  for (const SortValue& key : keys) {
    switch (key.kind()) {
      case SortValue::Kind::Float:
        check.real = true;
        break;
      case SortValue::Kind::Int:
        if (key.as_int() > exact_limit || key.as_int() < -exact_limit) check.lossless = false;
        break;
      case SortValue::Kind::Exact:
        check.lossless = false;
        break;
      default:
        break;
    }
  }
  return check;
}

// Stores the keys in the column's cells, in stretches of rows on the threads.
void store(std::span<SortValue> cells, std::size_t columns, std::size_t column,
           const std::vector<SortValue>& keys, std::size_t threads) {
  const std::size_t rows = keys.size();
  const std::size_t tasks = (rows + rows_per_task - 1) / rows_per_task;
  const auto stretch = [&](std::size_t task) {
    const std::size_t first = task * rows_per_task;
    return std::span<const SortValue>(keys).subspan(first, std::min(rows_per_task, rows - first));
  };
  // A column of doubles and small integers becomes all doubles, which the
  // inline keys encode exactly: when it holds a double, and every integer is
  // exact as a double. Other columns keep their exact integers.
  std::vector<DoublesCheck> checks(tasks);
  parallel_for(tasks, threads,
               [&](std::size_t task) { checks[task] = check_doubles(stretch(task)); });
  bool real = false;
  bool lossless = true;
  for (const DoublesCheck& check : checks) {
    real = real || check.real;
    lossless = lossless && check.lossless;
  }
  const bool as_doubles = real && lossless;
  parallel_for(tasks, threads, [&](std::size_t task) {
    std::size_t row = task * rows_per_task;
    for (SortValue key : stretch(task)) {
      if (as_doubles && key.kind() == SortValue::Kind::Int) {
        key = SortValue::from_float(static_cast<double>(key.as_int()));
      }
      cells[row * columns + column] = key;
      ++row;
    }
  });
}

// Reads every value of the column with `read(text, row, cache, pass)` into
// `keys`, task by task on up to `threads` threads. With `give_up`, a
// present value that gives no key stops the pass (all_read false). Cells
// that are numbers already (JSON numbers) go to `read_number`.
template <class Cache, class Read, class ReadNumber>
void read_all(std::span<const SortValue> cells, std::size_t columns, std::size_t column,
              bool give_up, std::size_t threads, Read&& read, ReadNumber&& read_number,
              std::vector<SortValue>& keys, Pass& pass, WorkStop* stop) {
  const std::size_t rows = cells.size() / columns;
  if (keys.size() != rows) {
    // Pages given on the threads (a first touch of each on one thread took
    // longer than the pass); a later pass reuses them. Every row is written.
    keys.clear();
    keys.reserve(rows);
    give_pages(keys.data(), rows * sizeof(SortValue), threads, stop);
    keys.resize(rows);
  }
  parallel_for(
      (rows + rows_per_task - 1) / rows_per_task, threads,
      [&](std::size_t task) {
    Cache cache;
    const std::size_t end = std::min(rows, (task + 1) * rows_per_task);
    for (std::size_t row = task * rows_per_task; row < end; ++row) {
      if ((give_up && !pass.all_read) || !pass.settled) return;
      if ((row - task * rows_per_task) % WorkStop::check_rows == WorkStop::check_rows - 1 &&
          rows_done(stop)) {
        pass.settled = false;  // stopped: the answer means nothing
        return;
      }
      const SortValue& cell = cells[row * columns + column];
      SortValue key;  // none
      if (cell.kind() == SortValue::Kind::None) {
        keys[row] = key;
        continue;
      }
      if (cell.kind() == SortValue::Kind::Str) {
        const std::string_view text = cell.as_str();
        if (is_placeholder(text)) {
          keys[row] = key;
          continue;
        }
        key = read(text, row, cache, pass);
      } else {
        key = read_number(cell);
      }
      if (key.kind() == SortValue::Kind::None && give_up) {
        pass.all_read = false;
        return;
      }
      keys[row] = key;
    }
      },
      stop);
  if (stopped_by(stop)) pass.settled = false;
}

struct NoCache {};

SortValue keep_number(const SortValue& cell) { return cell; }
SortValue no_date(const SortValue&) { return SortValue::none(); }

}  // namespace

SortValue number_of_text(std::string_view text) {
  const Reading fast = read_number_fast(text);
  switch (fast.kind) {
    case Reading::Kind::Int:
      return SortValue::from_int(fast.int_value);
    case Reading::Kind::Float:
      return SortValue::from_float(fast.float_value);
    default:
      break;
  }
  return number_cell(reading::read_number(text));
}

bool reads_as_date(std::string_view text, const reading::DateFormat* format) {
  if (format == nullptr) {
    if (const std::optional<reading::DateReading> common = reading::read_common_date(text)) {
      return common->kind == reading::DateReading::Kind::Moment;
    }
  }
  const DateCell found = date_of_text(text, format);
  return found.ambiguous || found.cell.kind() != SortValue::Kind::None;
}

std::optional<bool> read_decimal_comma_numbers(std::span<SortValue> cells, std::size_t columns,
                                               std::size_t column, bool all_or_nothing,
                                               std::size_t threads, WorkStop* stop) {
  std::vector<SortValue> keys;
  Pass pass;
  read_all<std::string>(
      cells, columns, column, all_or_nothing, threads,
      [](std::string_view text, std::size_t, std::string& scratch, Pass&) {
        return comma_number_of_text(text, scratch);
      },
      keep_number, keys, pass, stop);
  if (!pass.settled) return std::nullopt;  // stopped
  if (!pass.all_read) return false;
  store(cells, columns, column, keys, threads);
  return true;
}

ColumnReading read_column(std::span<SortValue> cells, std::size_t columns,
                                      std::size_t column, ColumnMode mode,
                                      const ValueReaders& readers, std::size_t threads,
                                      WorkStop* stop, ColumnOptions options,
                                      OrderKeys* order_keys) {
  const bool guess = mode == ColumnMode::Guess;
  std::vector<SortValue> keys;
  if (options.decimal_comma && (guess || mode == ColumnMode::Numeric)) {
    const std::optional<bool> read =
        read_decimal_comma_numbers(cells, columns, column, guess, threads, stop);
    if (!read) return {};  // stopped
    if (*read) return {ColumnMode::Numeric, std::nullopt};
    // Not all numbers with a decimal comma: the column reads as without it.
  }
  if (guess || mode == ColumnMode::Numeric) {
    Pass pass;
    read_all<NoCache>(
        cells, columns, column, guess, threads,
        [](std::string_view text, std::size_t, NoCache&, Pass&) { return number_of_text(text); },
        keep_number, keys, pass, stop);
    if (!pass.settled) return {};  // stopped
    if (pass.all_read) {
      store(cells, columns, column, keys, threads);
      return {ColumnMode::Numeric, std::nullopt};
    }
  }
  if (guess || mode == ColumnMode::Date) {
    Pass pass;
    const auto note_ambiguous = [](std::size_t row, Pass& at) {
      std::size_t seen = at.first_ambiguous.load();
      while (row < seen && !at.first_ambiguous.compare_exchange_weak(seen, row)) {
      }
    };
    if (readers.date && readers.date_format == nullptr) {
      // A date format of the user's that only the reference reads: asked
      // from this thread alone.
      read_all<Remembered<Reading>>(
          cells, columns, column, guess, 1,
          [&](std::string_view text, std::size_t, Remembered<Reading>& cache, Pass& at) {
            const Reading found = cache.get(text, readers.date);
            if (found.kind == Reading::Kind::Unsure) at.settled = false;
            return found.kind == Reading::Kind::Int ? SortValue::from_int(found.int_value)
                                                    : SortValue::none();
          },
          no_date, keys, pass, stop);
    } else {
      read_all<Remembered<DateCell>>(
          cells, columns, column, guess, threads,
          [&](std::string_view text, std::size_t row, Remembered<DateCell>& cache, Pass& at) {
            if (readers.date_format == nullptr) {
              // The form programs write is read faster than remembered.
              if (const std::optional<reading::DateReading> common = reading::read_common_date(text)) {
                return common->kind == reading::DateReading::Kind::Moment
                           ? SortValue::from_int(common->moment)
                           : SortValue::none();
              }
            }
            const DateCell found = cache.get(
                text, [&](std::string_view value) { return date_of_text(value, readers.date_format); });
            if (found.ambiguous) {
              note_ambiguous(row, at);
              // A date after all, but only if every other value is one too.
              return SortValue::from_int(0);
            }
            return found.cell;
          },
          no_date, keys, pass, stop);
    }
    if (!pass.settled) return {};
    if (pass.all_read) {
      // A date whose day and month could be swapped is an error.
      if (const std::size_t row = pass.first_ambiguous.load(); row != SIZE_MAX) {
        return {std::nullopt, row};
      }
      store(cells, columns, column, keys, threads);
      return {ColumnMode::Date, std::nullopt};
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
      if ((row - task * rows_per_task) % WorkStop::check_rows == WorkStop::check_rows - 1 &&
          rows_done(stop)) {
        return;
      }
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
  if (!settled || stopped_by(stop)) return {};
  if (!options.text_order.plain()) {
    if (order_keys == nullptr) throw std::logic_error("read_column: no place for the order keys");
    order_texts(cells, columns, column, options.text_order, *order_keys, threads, stop);
    if (stopped_by(stop)) return {};
  }
  return {ColumnMode::Text, std::nullopt};
}

}  // namespace vesk::records
