#include "records/core/column_keys.hpp"

#include <vector>

namespace vesk::records {

namespace {

enum class Outcome { Read, NotAll, Unsure };

SortValue cell_of(const Reading& reading) {
  switch (reading.kind) {
    case Reading::Kind::Int:
      return SortValue::integer(reading.int_value);
    case Reading::Kind::Float:
      return SortValue::real(reading.float_value);
    default:
      break;
  }
  return SortValue::none();
}

// Reads every value of the column with `read` into `keys`. With `give_up`,
// stops at the first value that is no placeholder and gives None (NotAll).
template <class Read>
Outcome read_all(std::span<const SortValue> cells, std::size_t columns, std::size_t column,
                 bool give_up, Read&& read, std::vector<SortValue>& keys, bool& any_real) {
  keys.reserve(cells.size() / columns);
  for (std::size_t at = column; at < cells.size(); at += columns) {
    const std::string_view text = cells[at].as_text();
    if (is_placeholder(text)) {
      keys.push_back(SortValue::none());
      continue;
    }
    const Reading reading = read(text);
    if (reading.kind == Reading::Kind::Unsure) return Outcome::Unsure;
    if (reading.kind == Reading::Kind::None && give_up) return Outcome::NotAll;
    any_real |= reading.kind == Reading::Kind::Float;
    keys.push_back(cell_of(reading));
  }
  return Outcome::Read;
}

void store(std::span<SortValue> cells, std::size_t columns, std::size_t column,
           const std::vector<SortValue>& keys, bool any_real) {
  std::size_t row = 0;
  for (std::size_t at = column; at < cells.size(); at += columns, ++row) {
    SortValue key = keys[row];
    if (any_real && key.kind() == SortValue::Kind::Int) {
      key = SortValue::real(static_cast<double>(key.as_integer()));
    }
    cells[at] = key;
  }
}

}  // namespace

std::optional<ColumnMode> read_column(std::span<SortValue> cells, std::size_t columns,
                                      std::size_t column, ColumnMode mode,
                                      const ValueReaders& readers) {
  const bool guess = mode == ColumnMode::Guess;
  const auto number = [&](std::string_view text) {
    const Reading fast = read_number_fast(text);
    return fast.kind == Reading::Kind::Unsure ? readers.number(text) : fast;
  };
  if (guess || mode == ColumnMode::Numeric) {
    std::vector<SortValue> keys;
    bool any_real = false;
    const Outcome outcome = read_all(cells, columns, column, guess, number, keys, any_real);
    if (outcome == Outcome::Unsure) return std::nullopt;
    if (outcome == Outcome::Read) {
      store(cells, columns, column, keys, any_real);
      return ColumnMode::Numeric;
    }
  }
  if (guess || mode == ColumnMode::Date) {
    std::vector<SortValue> keys;
    bool any_real = false;
    const Outcome outcome = read_all(cells, columns, column, guess, readers.date, keys, any_real);
    if (outcome == Outcome::Unsure) return std::nullopt;
    if (outcome == Outcome::Read) {
      store(cells, columns, column, keys, false);
      return ColumnMode::Date;
    }
  }
  for (std::size_t at = column; at < cells.size(); at += columns) {
    if (is_placeholder(cells[at].as_text())) cells[at] = SortValue::none();
  }
  return ColumnMode::Text;
}

}  // namespace vesk::records
