// A whole column of texts read by the tool's reading rules, on threads,
// into one typed column: int64 when every number is an integer that fits,
// float64 otherwise, timestamps in microseconds for dates; null for a
// missing value (null, placeholder) and for a text that is no number/date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "columns/core/text_source.hpp"
#include "reading/core/date_format.hpp"

namespace vesk::columns {

// What one row was read as, before the column's type is settled.
enum class RowKind : std::uint8_t { Missing, Integer, Real, Moment, Ambiguous };

struct RowReadings {
  std::vector<std::int64_t> slots;  // Integer, Moment: the value; Real: the double's bits
  std::vector<RowKind> kinds;
  explicit RowReadings(std::size_t rows) : slots(rows, 0), kinds(rows, RowKind::Missing) {}

  void set_integer(std::size_t row, std::int64_t value) noexcept;
  void set_real(std::size_t row, double value) noexcept;
};

void read_numbers(const TextSource& source, RowReadings& rows, std::size_t threads);
void read_dates(const TextSource& source, const reading::DateFormat* format, RowReadings& rows,
                std::size_t threads);

struct TypedColumn {
  enum class Type : std::uint8_t { Int64, Float64, Timestamp };
  Type type = Type::Int64;
  std::size_t length = 0;
  std::vector<std::int64_t> values;    // the doubles' bits for Float64
  std::vector<std::uint8_t> validity;  // a bit per row; empty when no row is null
  std::size_t null_count = 0;
};

// The first row whose day and month could be swapped, if any.
std::optional<std::size_t> first_ambiguous(const RowReadings& rows) noexcept;

// The column the readings make: numbers as int64 when every one is an
// Integer, else float64 (converted on `threads` threads); dates as
// timestamps.
TypedColumn numbers_column(RowReadings&& rows, std::size_t threads);
TypedColumn dates_column(RowReadings&& rows);

}  // namespace vesk::columns
