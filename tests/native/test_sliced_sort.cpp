// The sort in slices: the stable order of sort_handles on every size around
// the slice boundaries and every shape of input, a bounded number of
// comparisons between two calls of `between`, and every handle kept once
// when it throws or the comparator lies.
#include "dictsort/core/sliced_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "check.hpp"

namespace {

// No default constructor: the sort must not need one.
struct Item {
  Item(std::uint32_t k, std::uint32_t p) : key(k), pos(p) {}
  std::uint32_t key;
  std::uint32_t pos;
};

std::vector<Item> shaped(std::size_t n, int shape, std::mt19937_64& random) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t key = 0;
    switch (shape) {
      case 0: key = static_cast<std::uint32_t>(random() % 7); break;  // many ties
      case 1: key = static_cast<std::uint32_t>(random()); break;
      case 2: key = static_cast<std::uint32_t>(i / 3); break;  // in order
      case 3: key = static_cast<std::uint32_t>(n - i); break;  // reversed
      default: key = static_cast<std::uint32_t>(i % 50); break;  // sawtooth
    }
    items.emplace_back(key, static_cast<std::uint32_t>(i));
  }
  return items;
}

bool is_permutation_of_positions(const std::vector<Item>& items) {
  std::vector<bool> seen(items.size());
  for (const Item& item : items) {
    if (item.pos >= items.size() || seen[item.pos]) return false;
    seen[item.pos] = true;
  }
  return true;
}

}  // namespace

TEST_CASE("the order of sort_handles, and bounded work between two stops") {
  std::mt19937_64 random(17);
  for (const std::size_t slice : {1u, 7u, 64u}) {
    for (const std::size_t n : {0u, 1u, 6u, 7u, 8u, 63u, 64u, 65u, 128u, 129u, 200u, 1000u, 4099u}) {
      for (int shape = 0; shape < 5; ++shape) {
        const std::vector<Item> input = shaped(n, shape, random);
        std::vector<Item> expected = input;
        vesk::sort_handles(std::span<Item>(expected),
                           [](const Item& a, const Item& b) { return a.key < b.key; });
        std::vector<Item> items = input;
        std::size_t since_between = 0, most_between = 0;
        vesk::sort_handles_in_slices(
            std::span<Item>(items),
            [&](const Item& a, const Item& b) {
              ++since_between;
              return a.key < b.key;
            },
            [&] {
              most_between = std::max(most_between, since_between);
              since_between = 0;
            },
            slice);
        most_between = std::max(most_between, since_between);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < n; ++i) mismatches += items[i].pos != expected[i].pos;
        CHECK_EQ(mismatches, std::size_t{0});
        // A slice sorted whole (at most slice * log2(slice) comparisons and
        // a few more), or a stretch of a merge and the look where it starts.
        if (n > slice) CHECK(most_between <= std::max<std::size_t>(slice * 8, 64));
      }
    }
  }
}

TEST_CASE("a throwing stop or a lying comparator leaves every handle once") {
  std::mt19937_64 random(5);
  for (const int abandon_at : {1, 2, 3, 10, 40}) {
    std::vector<Item> items = shaped(3000, 1, random);
    int calls = 0;
    bool abandoned = false;
    try {
      vesk::sort_handles_in_slices(
          std::span<Item>(items), [](const Item& a, const Item& b) { return a.key < b.key; },
          [&] {
            if (++calls == abandon_at) throw std::runtime_error("stopped");
          },
          64);
    } catch (const std::runtime_error&) {
      abandoned = true;
    }
    CHECK(abandoned);
    CHECK(is_permutation_of_positions(items));
  }
  for (int round = 0; round < 20; ++round) {
    std::vector<Item> items = shaped(1000 + round * 37, 0, random);
    vesk::sort_handles_in_slices(
        std::span<Item>(items), [&](const Item&, const Item&) { return random() % 2 == 0; },
        [] {}, 50);
    CHECK(is_permutation_of_positions(items));
  }
}

int main() { return check::run_all(); }
