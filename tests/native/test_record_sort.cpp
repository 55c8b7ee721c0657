// The record sort gives the order of a stable comparison sort of the rows,
// whatever the key leaves tied: texts that share long prefixes (tied runs
// sorted by their next eight bytes, level after level, up to the level
// limit), texts that end around each eight-byte step, NUL bytes, missing
// values, both directions, and one or several threads (blocks merged by key,
// tied runs shared among the threads), and the selections of that order:
// the first records under a limit, the first of each run of equal rows.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "records/core/record_sort.hpp"

using namespace vesk;

namespace {

std::vector<std::size_t> stable_reference(const std::vector<SortValue>& cells, std::size_t rows,
                                          std::span<const bool> descending) {
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t columns = descending.size();
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_rows(cells.data() + a * columns, cells.data() + b * columns, descending,
                        [](const SortValue&, const SortValue&) { return CompareResult::Equal; }) ==
           CompareResult::Less;
  });
  return order;
}

// How many of the sorted handles name another row than the reference order.
std::size_t mismatches(std::span<const KeyedHandle> sorted, const std::vector<std::size_t>& expected) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) count += sorted[i].row != expected[i];
  return count;
}

}  // namespace

TEST_CASE("record order is the stable comparison order, whatever the ties") {
  std::mt19937_64 random(11);
  const std::string stems[] = {
      "",
      "q",
      std::string("ab\0c", 4),
      "common-prefix-",
      "common-prefix-longer-than-sixteen-",
      std::string(600, 'z'),  // past the level limit
  };
  // More rows than two blocks of the parallel sort; each text is a stem and
  // a short tail from a small alphabet, so runs of equal texts are common.
  constexpr std::size_t rows = 40'000;
  constexpr std::size_t columns = 2;
  std::deque<std::string> texts;
  std::vector<SortValue> cells;
  cells.reserve(rows * columns);
  for (std::size_t row = 0; row < rows; ++row) {
    if (random() % 20 == 0) {
      cells.push_back(SortValue::none());
    } else {
      std::string text = stems[random() % std::size(stems)];
      const std::size_t tail = random() % 12;
      for (std::size_t i = 0; i < tail; ++i) text.push_back("ab\0~"[random() % 4]);
      texts.push_back(std::move(text));
      cells.push_back(SortValue::from_str(texts.back()));
    }
    cells.push_back(random() % 10 == 0
                        ? SortValue::none()
                        : SortValue::from_int(static_cast<std::int64_t>(random() % 5)));
  }
  const bool directions[][columns] = {{false, false}, {true, false}, {false, true}};
  for (const auto& direction : directions) {
    const std::span<const bool> descending(direction, columns);
    const std::vector<std::size_t> expected = stable_reference(cells, rows, descending);
    for (const std::size_t threads : {1, 4}) {
      const std::vector<KeyedHandle> sorted =
          records::sort_records(std::span<const SortValue>(cells), rows, descending, threads);
      CHECK_EQ(sorted.size(), rows);
      CHECK_EQ(mismatches(sorted, expected), std::size_t{0});
      // The first records alone: the same prefix, whatever the limit cuts
      // through; with `unique`, the first of each run of equal rows.
      std::vector<std::size_t> distinct;
      for (const std::size_t row : expected) {
        if (distinct.empty() ||
            compare_rows(cells.data() + distinct.back() * columns, cells.data() + row * columns,
                         descending, [](const SortValue&, const SortValue&) {
                           return CompareResult::Equal;
                         }) != CompareResult::Equal) {
          distinct.push_back(row);
        }
      }
      for (const bool unique : {false, true}) {
        const std::vector<std::size_t>& wanted = unique ? distinct : expected;
        for (const std::optional<std::size_t> limit :
             {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
              std::optional<std::size_t>{1}, std::optional<std::size_t>{100},
              std::optional<std::size_t>{30'001}, std::optional<std::size_t>{rows + 5}}) {
          std::vector<SortValue> copy = cells;
          const std::vector<KeyedHandle> first =
              records::sort_records(std::move(copy), rows, descending, threads, nullptr,
                                    {limit, unique, false, std::nullopt});
          CHECK_EQ(first.size(), std::min(limit.value_or(rows), wanted.size()));
          std::size_t wrong = 0;
          for (std::size_t i = 0; i < first.size(); ++i) wrong += first[i].row != wanted[i];
          CHECK_EQ(wrong, std::size_t{0});
        }
      }
    }
  }
}

TEST_CASE("blocks sorted on the threads merge stably, whichever side is longer") {
  // Four blocks on two, three and four threads: two threads merge the first
  // pairs in place, then every thread merges a stretch of the last pair, cut
  // where the co-ranks fall, inside runs of equal keys. Keys with many ties,
  // and missing values.
  std::mt19937_64 random(13);
  constexpr std::size_t rows = 70'000;
  std::vector<SortValue> cells;
  for (std::size_t row = 0; row < rows; ++row) {
    cells.push_back(random() % 9 == 0
                        ? SortValue::none()
                        : SortValue::from_int(static_cast<std::int64_t>(random() % 1000)));
  }
  const bool descending[] = {true};
  const std::vector<std::size_t> expected = stable_reference(cells, rows, descending);
  for (const std::size_t threads : {2, 3, 4}) {
    const std::vector<KeyedHandle> sorted =
        records::sort_records(std::span<const SortValue>(cells), rows, descending, threads);
    CHECK_EQ(sorted.size(), rows);
    CHECK_EQ(mismatches(sorted, expected), std::size_t{0});
  }
}

TEST_CASE("long runs of tied rows, sorted by all the threads, keep the stable order") {
  // The first column missing in a third of the rows, elsewhere one of a few
  // numbers; the texts after it begin with one of two bytes, then more bytes
  // alike than a key holds: runs of 10,000 (each a good part of all the
  // tied rows, sorted by all the threads) and of some thousands, some across
  // the cuts between blocks. The texts repeat, so that the pieces' merges
  // meet equal rows. Both directions, and a limit on the same order.
  std::mt19937_64 random(17);
  constexpr std::size_t rows = 60'000;
  constexpr std::size_t columns = 2;
  std::deque<std::string> texts;
  std::vector<SortValue> cells;
  for (std::size_t row = 0; row < rows; ++row) {
    cells.push_back(random() % 3 == 0
                        ? SortValue::none()
                        : SortValue::from_int(static_cast<std::int64_t>(random() % 7)));
    // Two first bytes, then more bytes alike than a key holds.
    texts.push_back(std::string(1, "ab"[random() % 2]) + std::string(20, '-') +
                    std::to_string(random() % 30'000));
    cells.push_back(SortValue::from_str(texts.back()));
  }
  const bool directions[][columns] = {{false, false}, {true, true}};
  for (const auto& direction : directions) {
    const std::span<const bool> descending(direction, columns);
    const std::vector<std::size_t> expected = stable_reference(cells, rows, descending);
    for (const std::size_t threads : {2, 3, 4, 7}) {
      const std::vector<KeyedHandle> sorted =
          records::sort_records(std::span<const SortValue>(cells), rows, descending, threads);
      CHECK_EQ(sorted.size(), rows);
      CHECK_EQ(mismatches(sorted, expected), std::size_t{0});
      const std::vector<KeyedHandle> first = records::sort_records(
          std::span<const SortValue>(cells), rows, descending, threads, nullptr,
          {1'000, false, false, std::nullopt});
      CHECK_EQ(first.size(), std::size_t{1'000});
      CHECK_EQ(mismatches(first, expected), std::size_t{0});
    }
  }
}

int main() { return check::run_all(); }
