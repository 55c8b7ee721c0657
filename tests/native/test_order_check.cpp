// The check of an order answers as a loop over neighbouring records does:
// equal records in input order are in order (strictly, they are not), the
// first record out of order wins over every later one, on one thread and on
// several (a disorder at a stretch's first record or its last).
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "check.hpp"
#include "records/core/order_check.hpp"

using namespace vesk;

namespace {

std::optional<std::size_t> reference(const std::vector<SortValue>& cells, std::size_t columns,
                                     std::span<const bool> descending, bool strict) {
  const std::size_t rows = cells.size() / columns;
  for (std::size_t row = 1; row < rows; ++row) {
    const CompareResult result =
        compare_rows(cells.data() + row * columns, cells.data() + (row - 1) * columns, descending,
                     [](const SortValue&, const SortValue&) { return CompareResult::Equal; });
    if (result == CompareResult::Less || (strict && result == CompareResult::Equal)) return row;
  }
  return std::nullopt;
}

}  // namespace

TEST_CASE("the first record out of order, on one thread and several") {
  std::mt19937_64 random(7);
  constexpr std::size_t rows = 100'000;  // past several stretches of the threads
  const bool descending[] = {false, true};
  // Sorted rows with many ties: the first column ascending, the second descending.
  std::vector<SortValue> cells;
  for (std::size_t row = 0; row < rows; ++row) {
    cells.push_back(SortValue::from_int(static_cast<std::int64_t>(row / 50)));
    const auto second = static_cast<std::int64_t>(9 - row % 50 / 5);
    cells.push_back(row % 7 == 0 ? SortValue::none() : SortValue::from_int(second));
  }
  std::vector<std::optional<std::size_t>> disorders = {std::nullopt, 1, rows - 1};
  for (std::size_t stretch_bound = 1; stretch_bound < 16; ++stretch_bound) {
    disorders.push_back(rows / 16 * stretch_bound);
    disorders.push_back(rows / 16 * stretch_bound - 1);
  }
  for (int i = 0; i < 10; ++i) disorders.push_back(1 + random() % (rows - 1));
  for (const std::optional<std::size_t> disorder : disorders) {
    std::vector<SortValue> given = cells;
    if (disorder) {
      given[*disorder * 2] = SortValue::from_int(-1);
      given[(rows - 1) * 2] = SortValue::from_int(-2);  // a later one, on another thread
    }
    for (const bool strict : {false, true}) {
      const std::optional<std::size_t> expected = reference(given, 2, descending, strict);
      for (const std::size_t threads : {1, 4}) {
        CHECK(records::first_out_of_order(given, rows, descending, strict, threads) == expected);
      }
    }
  }
}

TEST_CASE("no record is out of order in fewer than two records") {
  const bool ascending[] = {false};
  const std::vector<SortValue> one = {SortValue::from_int(1)};
  CHECK(!records::first_out_of_order(one, 1, ascending, true, 4));
  CHECK(!records::first_out_of_order({}, 0, ascending, true, 4));
}

int main() { return check::run_all(); }
