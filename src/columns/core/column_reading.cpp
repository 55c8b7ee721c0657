#include "columns/core/column_reading.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>

#include "reading/core/date_reading.hpp"
#include "reading/core/missing.hpp"
#include "reading/core/number_reading.hpp"
#include "records/core/parallel.hpp"
#include "records/core/value_reading.hpp"

namespace vesk::columns {

namespace {

// Rows per task: enough work to outweigh handing a task to a thread; for
// dates, enough rows for the dates of a task to repeat.
constexpr std::size_t numbers_per_task = 65536;
constexpr std::size_t dates_per_task = 262144;
// Distinct date texts a task remembers with their readings.
constexpr std::size_t remembered_dates = 16384;

// Calls read_row(state, row, text) for every row of `chunk` holding a text
// (rows numbered from `base`), task by task on `threads` threads; each task
// has a State of its own.
template <class State, class ReadRow>
void read_chunk(const TextChunk& chunk, std::size_t base, std::size_t rows_per_task, std::size_t threads,
                ReadRow& read_row) {
  const std::size_t tasks = (chunk.length + rows_per_task - 1) / rows_per_task;
  records::parallel_for(tasks, threads, [&](std::size_t task) {
    State state;
    std::string scratch;
    const std::size_t end = std::min(chunk.length, (task + 1) * rows_per_task);
    for (std::size_t row = task * rows_per_task; row < end; ++row) {
      const std::optional<std::string_view> text = chunk.text(row, scratch);
      if (text) read_row(state, base + row, *text);
    }
  });
}

// The rows of a dictionary chunk take the readings of the values their
// indices name.
void copy_through_indices(const TextChunk& chunk, const RowReadings& values, RowReadings& rows, std::size_t base,
                          std::size_t threads) {
  constexpr std::size_t rows_per_task = 1 << 20;
  const std::size_t tasks = (chunk.length + rows_per_task - 1) / rows_per_task;
  records::parallel_for(tasks, threads, [&](std::size_t task) {
    const std::size_t end = std::min(chunk.length, (task + 1) * rows_per_task);
    for (std::size_t row = task * rows_per_task; row < end; ++row) {
      if (const std::optional<std::size_t> at = chunk.index(row)) {
        rows.slots[base + row] = values.slots[*at];
        rows.kinds[base + row] = values.kinds[*at];
      }
    }
  });
}

// Calls read_row(state, into, row, text) for every row of the source
// holding a text, `into` being `rows` or the readings of a dictionary. A dictionary no longer than its rows has each of its values read
// once, the rows taking the readings through their indices; a longer one
// (a slice, or categories shared by many columns) is read row by row.
template <class State, class ReadRow>
void read_each(const TextSource& source, RowReadings& rows, std::size_t rows_per_task, std::size_t threads,
               ReadRow&& read_row) {
  std::size_t base = 0;
  for (const TextChunk& chunk : source.chunks) {
    if (chunk.layout == TextChunk::Layout::Dictionary && chunk.dictionary->length <= chunk.length) {
      RowReadings values(chunk.dictionary->length);
      auto read_value = [&](State& state, std::size_t row, std::string_view text) {
        read_row(state, values, row, text);
      };
      read_chunk<State>(*chunk.dictionary, 0, rows_per_task, threads, read_value);
      copy_through_indices(chunk, values, rows, base, threads);
    } else {
      auto read_into_rows = [&](State& state, std::size_t row, std::string_view text) {
        read_row(state, rows, row, text);
      };
      read_chunk<State>(chunk, base, rows_per_task, threads, read_into_rows);
    }
    base += chunk.length;
  }
}

struct NoState {};

// The dates a task has read in a form slower to read than to look up.
// Fixed-width cells are converted into a scratch text that the next row
// overwrites, so the remembered texts are copies.
using KnownDates = std::unordered_map<std::string, reading::DateReading>;

TypedColumn settle(RowReadings&& rows, TypedColumn::Type type) {
  TypedColumn column;
  column.type = type;
  column.length = rows.kinds.size();
  for (const RowKind kind : rows.kinds) column.null_count += kind == RowKind::Missing ? 1 : 0;
  if (column.null_count != 0) {
    column.validity.assign((column.length + 7) / 8, 0);
    for (std::size_t row = 0; row < column.length; ++row) {
      if (rows.kinds[row] != RowKind::Missing) {
        column.validity[row / 8] = static_cast<std::uint8_t>(column.validity[row / 8] | (1U << (row % 8)));
      }
    }
  }
  column.values = std::move(rows.slots);
  return column;
}

}  // namespace

void RowReadings::set_integer(std::size_t row, std::int64_t value) noexcept {
  slots[row] = value;
  kinds[row] = RowKind::Integer;
}

void RowReadings::set_real(std::size_t row, double value) noexcept {
  slots[row] = std::bit_cast<std::int64_t>(value);
  kinds[row] = RowKind::Real;
}

void read_numbers(const TextSource& source, RowReadings& rows, std::size_t threads) {
  read_each<NoState>(source, rows, numbers_per_task, threads,
                     [](NoState&, RowReadings& into, std::size_t row, std::string_view text) {
    // The commonest forms in one short pass, as the sort reads them.
    const records::Reading fast = records::read_number_fast(text);
    if (fast.kind == records::Reading::Kind::Int) return into.set_integer(row, fast.int_value);
    if (fast.kind == records::Reading::Kind::Float) return into.set_real(row, fast.float_value);
    const reading::Number number = reading::read_number(text);
    switch (number.kind) {
      case reading::Number::Kind::Int:
        into.set_integer(row, number.integer);
        break;
      case reading::Number::Kind::Wide:
      case reading::Number::Kind::Float:
        into.set_real(row, number.real);
        break;
      case reading::Number::Kind::None:
        break;
    }
  });
}

void read_dates(const TextSource& source, const reading::DateFormat* format, RowReadings& rows,
                std::size_t threads) {
  const auto read_slowly = [&](KnownDates& known, std::string_view text) {
    if (const auto found = known.find(std::string(text)); found != known.end()) return found->second;
    reading::DateReading date;
    if (!reading::is_placeholder(text)) {
      date = format == nullptr ? reading::read_date(text) : reading::read_date(text, format);
    }
    if (known.size() < remembered_dates) known.emplace(std::string(text), date);
    return date;
  };
  read_each<KnownDates>(source, rows, dates_per_task, threads,
                        [&](KnownDates& known, RowReadings& into, std::size_t row, std::string_view text) {
    reading::DateReading date;
    if (format == nullptr) {
      // The forms programs write, without asking whether it is a placeholder.
      const records::Reading day = records::read_iso_date_fast(text);
      if (day.kind == records::Reading::Kind::Int) {
        date = reading::DateReading::at(day.int_value);
      } else if (day.kind == records::Reading::Kind::None) {
        // a day that does not exist: no date
      } else if (const std::optional<reading::DateReading> common = reading::read_common_date(text)) {
        date = *common;
      } else {
        date = read_slowly(known, text);
      }
    } else {
      date = read_slowly(known, text);
    }
    switch (date.kind) {
      case reading::DateReading::Kind::Moment:
        into.slots[row] = date.moment;
        into.kinds[row] = RowKind::Moment;
        break;
      case reading::DateReading::Kind::Ambiguous:
        into.kinds[row] = RowKind::Ambiguous;
        break;
      case reading::DateReading::Kind::None:
        break;
    }
  });
}

std::optional<std::size_t> first_ambiguous(const RowReadings& rows) noexcept {
  const auto found = std::find(rows.kinds.begin(), rows.kinds.end(), RowKind::Ambiguous);
  if (found == rows.kinds.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows.kinds.begin());
}

TypedColumn numbers_column(RowReadings&& rows, std::size_t threads) {
  const bool real = std::find(rows.kinds.begin(), rows.kinds.end(), RowKind::Real) != rows.kinds.end();
  if (real) {
    // The integers among the reals become doubles, a block of rows per task.
    constexpr std::size_t rows_per_task = 1 << 20;
    const std::size_t length = rows.kinds.size();
    records::parallel_for((length + rows_per_task - 1) / rows_per_task, threads, [&](std::size_t task) {
      const std::size_t end = std::min(length, (task + 1) * rows_per_task);
      for (std::size_t row = task * rows_per_task; row < end; ++row) {
        if (rows.kinds[row] == RowKind::Integer) {
          rows.slots[row] = std::bit_cast<std::int64_t>(static_cast<double>(rows.slots[row]));
        }
      }
    });
  }
  return settle(std::move(rows), real ? TypedColumn::Type::Float64 : TypedColumn::Type::Int64);
}

TypedColumn dates_column(RowReadings&& rows) {
  return settle(std::move(rows), TypedColumn::Type::Timestamp);
}

}  // namespace vesk::columns
