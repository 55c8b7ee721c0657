// The memory estimate's segments: a segment takes every whole line that
// keeps its estimate within the budget and no more (at least its floor),
// whatever the line lengths around the 64 KiB blocks the lines are counted
// in; and the lines counted on several threads are the lines.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "check.hpp"
#include "records/core/byte_count.hpp"
#include "records/core/sort_memory.hpp"

using namespace vesk::records;

namespace {

std::uint64_t lines_of(const std::string& text, std::size_t from, std::size_t to) {
  const std::string_view part = std::string_view(text).substr(from, to - from);
  return static_cast<std::uint64_t>(std::count(part.begin(), part.end(), '\n'));
}

}  // namespace

TEST_CASE("a segment ends at the last line that keeps it within its budget") {
  std::mt19937_64 random(3);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const std::size_t target = random() % 3 == 0 ? 300'000 : random() % 2000;
    const std::size_t widest = std::size_t{1} << (random() % 18);
    while (text.size() < target) text += std::string(random() % widest, 'x') + "\n";
    if (random() % 2 == 0) text += "tail";
    const std::size_t from = text.empty() ? 0 : random() % text.size();
    const std::size_t columns = 1 + random() % 3;
    const std::uint64_t budget = random() % (sort_memory(text.size(), 2000, columns) + 1);
    const std::size_t min_bytes = random() % 2 == 0 ? 0 : random() % 5000;
    const std::size_t end = segment_end(text, from, budget, min_bytes, columns);
    const std::size_t floor = std::min(text.size(), from + std::max<std::size_t>(min_bytes, 1));
    CHECK(end >= floor);
    CHECK(end <= text.size());
    if (end > floor) {
      CHECK(text[end - 1] == '\n' || end == text.size());
      CHECK(sort_memory(end - from, lines_of(text, from, end), columns) <= budget);
    }
    if (end >= floor && end < text.size()) {
      // The next line (up to and with its line break) would not fit.
      const std::size_t next = text.find('\n', end);
      const std::size_t next_end = next == std::string::npos ? text.size() : next + 1;
      if (end > from && text[end - 1] == '\n') {
        CHECK(sort_memory(next_end - from, lines_of(text, from, end) + 1, columns) > budget);
      }
    }
  }
}

TEST_CASE("lines counted on several threads are the lines") {
  std::mt19937_64 random(4);
  const std::size_t sizes[] = {0, 1, std::size_t{5} << 20, (std::size_t{17} << 20) + 3};
  for (const std::size_t size : sizes) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size / 7; ++i) text[random() % size] = '\n';
    const std::uint64_t expected = lines_of(text, 0, text.size());
    for (const std::size_t threads : {1, 2, 5}) CHECK_EQ(count_lines(text, threads), expected);
  }
}

TEST_CASE("a byte counted many at a time is counted once per occurrence") {
  // Every start and length around the stretches the count takes at a time,
  // on text that is sparse in the byte, dense in it, and all of it.
  std::mt19937_64 random(9);
  for (const int density : {50, 2, 1}) {
    std::string text(1'000, 'a');
    for (char& c : text) {
      if (random() % static_cast<unsigned>(density) == 0) c = '"';
    }
    for (std::size_t from = 0; from < 40; ++from) {
      for (std::size_t size = 0; from + size <= text.size(); size += 1 + size / 16) {
        const std::string_view part = std::string_view(text).substr(from, size);
        CHECK_EQ(count_byte(part, '"'),
                 static_cast<std::size_t>(std::count(part.begin(), part.end(), '"')));
      }
    }
  }
}

int main() { return check::run_all(); }
