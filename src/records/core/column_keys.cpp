#include "records/core/column_keys.hpp"

#include <vector>

#include "records/core/value_reading.hpp"

namespace vesk::records {

namespace {

void read_texts(std::span<SortValue> cells, std::size_t columns, std::size_t column) {
  for (std::size_t at = column; at < cells.size(); at += columns) {
    if (is_placeholder(cells[at].as_text())) cells[at] = SortValue::none();
  }
}

SortValue number_cell(const ParsedNumber& number) {
  switch (number.kind) {
    case ParsedNumber::Kind::Int:
      return SortValue::integer(number.int_value);
    case ParsedNumber::Kind::Float:
      return SortValue::real(number.float_value);
    case ParsedNumber::Kind::None:
      break;
  }
  return SortValue::none();
}

// The numbers of the column, or false (numbers untouched) as soon as a
// value gives none and `give_up` is set.
bool read_numbers(std::span<const SortValue> cells, std::size_t columns, std::size_t column,
                  bool give_up, std::vector<SortValue>& numbers, bool& any_real) {
  numbers.reserve(cells.size() / columns);
  for (std::size_t at = column; at < cells.size(); at += columns) {
    const std::string_view text = cells[at].as_text();
    if (is_placeholder(text)) {
      numbers.push_back(SortValue::none());
      continue;
    }
    const ParsedNumber number = read_number(text);
    if (number.kind == ParsedNumber::Kind::None && give_up) return false;
    any_real |= number.kind == ParsedNumber::Kind::Float;
    numbers.push_back(number_cell(number));
  }
  return true;
}

}  // namespace

ColumnMode read_column(std::span<SortValue> cells, std::size_t columns, std::size_t column,
                       ColumnMode mode) {
  if (mode != ColumnMode::Text) {
    std::vector<SortValue> numbers;
    bool any_real = false;
    if (read_numbers(cells, columns, column, mode == ColumnMode::Guess, numbers, any_real)) {
      std::size_t row = 0;
      for (std::size_t at = column; at < cells.size(); at += columns, ++row) {
        SortValue number = numbers[row];
        if (any_real && number.kind() == SortValue::Kind::Int) {
          number = SortValue::real(static_cast<double>(number.as_integer()));
        }
        cells[at] = number;
      }
      return ColumnMode::Numeric;
    }
  }
  read_texts(cells, columns, column);
  return ColumnMode::Text;
}

}  // namespace vesk::records
