// The filter of a scan with a limit keeps every record among the first
// `limit` of the stable order by the first column (ties with the bound
// included), gives up on a first column that is not all numbers, and past
// the records it may keep.
#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "records/core/limit_scan.hpp"

using namespace vesk;

TEST_CASE("the records kept hold the first of the sorted order") {
  std::mt19937_64 random(3);
  for (const bool descending : {false, true}) {
    for (const std::size_t limit : {0, 1, 7, 100}) {
      std::vector<std::string> texts;
      for (int i = 0; i < 5000; ++i) {
        const int value = static_cast<int>(random() % 400) - 200;
        texts.push_back(random() % 30 == 0 ? "n/a" : std::to_string(value));
      }
      records::LimitScanColumns columns;
      columns.first_guessed = true;
      columns.first_descending = descending;
      columns.guessed = {true};
      std::atomic<bool> given_up{false};
      std::atomic<std::size_t> kept{0};
      records::FirstKeysFilter filter(columns, limit, given_up, kept, SIZE_MAX);
      std::vector<std::size_t> kept_rows;
      for (std::size_t row = 0; row < texts.size(); ++row) {
        const SortValue cell = SortValue::from_str(texts[row]);
        if (filter.keep({&cell, 1})) kept_rows.push_back(row);
      }
      CHECK(!filter.given_up());
      // The stable order by value, missing first ascending and last descending.
      const auto key = [&](std::size_t row) {
        return texts[row] == "n/a" ? -1'000 : std::stoi(texts[row]);  // missing: the least
      };
      std::vector<std::size_t> order(texts.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return descending ? key(a) > key(b) : key(a) < key(b);
      });
      order.resize(std::min(limit, order.size()));
      std::size_t missing = 0;
      for (const std::size_t row : order) {
        missing += !std::binary_search(kept_rows.begin(), kept_rows.end(), row);
      }
      CHECK_EQ(missing, std::size_t{0});
      CHECK(kept_rows.size() < texts.size() / 4 || limit == 100);
    }
  }
}

TEST_CASE("a text in the first column, or too many records kept, gives up") {
  records::LimitScanColumns columns;
  columns.first_guessed = true;
  columns.guessed = {true};
  std::atomic<bool> given_up{false};
  std::atomic<std::size_t> kept{0};
  records::FirstKeysFilter filter(columns, 3, given_up, kept, SIZE_MAX);
  const SortValue number = SortValue::from_str("12");
  const SortValue text = SortValue::from_str("Acme");
  CHECK(filter.keep({&number, 1}));
  CHECK(!filter.keep({&text, 1}));
  CHECK(filter.given_up());

  std::atomic<bool> full{false};
  std::atomic<std::size_t> counted{0};
  records::FirstKeysFilter descending_input(columns, 3, full, counted, 10);
  bool gave_up = false;
  for (int i = 0; i < 3000 && !gave_up; ++i) {
    const std::string value = std::to_string(10'000 - i);
    const SortValue cell = SortValue::from_str(value);
    descending_input.keep({&cell, 1});
    gave_up = descending_input.given_up();
  }
  CHECK(gave_up);
}

int main() { return check::run_all(); }
