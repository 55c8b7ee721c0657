/*
 * Tests vesk::sort_handles on spans of Item, each carrying a key and its input position, and
 * compares the resulting positions with a stable reference built by std::sort on (key, position)
 * pairs. Helpers build key vectors (random, ascending and named shapes) and wrap them as Items.
 * sort_by_key runs the sort with a counting comparator, so a test can check both the order and the
 * number of comparisons. Up to 20 handles, the sequence of comparator calls must equal that of a
 * plain insertion sort, even when the answers contradict each other. Other cases use always-true,
 * always-false, random, intransitive or throwing comparators and require each input position to
 * survive exactly once, within a bounded number of comparisons.
 */
#include "dictsort/core/row_sort.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"

namespace {

// A row position plus an inline key, as the sort sees it. No default
// constructor, so the sort must not need one.
struct Item {
  Item(std::uint32_t k, std::uint32_t p) : key(k), pos(p) {}
  std::uint32_t key;
  std::uint32_t pos;
};

// pos is the input index, so after sorting it records where each handle started; the cast limits
// inputs to fewer than 2^32 keys.
std::vector<Item> make_items(const std::vector<std::uint32_t>& keys) {
  std::vector<Item> items;
  items.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    items.emplace_back(keys[i], static_cast<std::uint32_t>(i));
  }
  return items;
}

std::vector<std::uint32_t> positions(const std::vector<Item>& items) {
  std::vector<std::uint32_t> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.pos);
  return out;
}

// The stable order: by key, ties by input position.
std::vector<std::uint32_t> stable_reference(const std::vector<std::uint32_t>& keys) {
  // Pairs compare by key, then by index, so ties keep their input order, which is the stable
  // order; keys {5,3,5} give (3,1),(5,0),(5,2), hence order {1,0,2}.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    pairs.emplace_back(keys[i], static_cast<std::uint32_t>(i));
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint32_t> out;
  for (const auto& pair : pairs) out.push_back(pair.second);
  return out;
}

struct SortOutcome {
  std::vector<std::uint32_t> order;
  std::size_t comparisons;
};

// Every comparator call is counted, so the count covers all work the sort asked of the comparator,
// not just distinct pairs.
SortOutcome sort_by_key(const std::vector<std::uint32_t>& keys) {
  std::vector<Item> items = make_items(keys);
  std::size_t comparisons = 0;
  vesk::sort_handles(std::span<Item>(items), [&](const Item& a, const Item& b) {
    ++comparisons;
    return a.key < b.key;
  });
  return {positions(items), comparisons};
}

// Exactly items.size() positions, each in range and none repeated, means no handle was lost or
// duplicated.
bool is_permutation_of_input(const std::vector<Item>& items) {
  std::vector<bool> seen(items.size(), false);
  for (const Item& item : items) {
    if (item.pos >= items.size() || seen[item.pos]) return false;
    seen[item.pos] = true;
  }
  return true;
}

std::vector<std::uint32_t> random_keys(std::size_t n, std::uint32_t distinct, std::mt19937& rng) {
  // distinct must be at least 1; distinct 1 makes every key 0.
  std::uniform_int_distribution<std::uint32_t> dist(0, distinct - 1);
  std::vector<std::uint32_t> keys(n);
  for (auto& key : keys) key = dist(rng);
  return keys;
}

std::vector<std::uint32_t> iota_keys(std::size_t n) {
  std::vector<std::uint32_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<std::uint32_t>(i);
  return keys;
}

// Named input shapes that exercise runs, reversal and merging.
std::vector<std::pair<const char*, std::vector<std::uint32_t>>> shaped_inputs(std::size_t n,
                                                                               std::mt19937& rng) {
  std::vector<std::pair<const char*, std::vector<std::uint32_t>>> shapes;
  std::vector<std::uint32_t> keys = iota_keys(n);
  shapes.emplace_back("sorted", keys);
  std::reverse(keys.begin(), keys.end());
  shapes.emplace_back("strictly reversed", keys);
  // Overwrites the reversed keys in place with descending runs of equal keys; n=7 gives
  // 2,2,1,1,1,0,0.
  for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<std::uint32_t>((n - i) / 3);
  shapes.emplace_back("non-strictly reversed", keys);
  // Rises, then falls; n=6 gives 0,1,2,3,2,1.
  for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<std::uint32_t>(std::min(i, n - i));
  shapes.emplace_back("organ pipe", keys);
  // Ascending runs of 37 keys that restart at 0.
  for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<std::uint32_t>(i % 37);
  shapes.emplace_back("sawtooth", keys);
  shapes.emplace_back("few distinct", random_keys(n, 3, rng));
  keys = iota_keys(n);
  // Swapping one adjacent pair every 50 positions leaves a few local inversions; i + 1 < n keeps
  // the swap inside the vector.
  for (std::size_t i = 0; i + 1 < n; i += 50) std::swap(keys[i], keys[i + 1]);
  shapes.emplace_back("nearly sorted", keys);
  shapes.emplace_back("all equal", std::vector<std::uint32_t>(n, 7));
  return shapes;
}

// The straight insertion sort, written out independently, that the sort must
// match call for call for up to 20 handles.
template <class Less>
void reference_insertion_sort(std::vector<Item>& items, Less less) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    // Copied out because shifting overwrites slot i.
    const Item moving = items[i];
    std::size_t j = i;
    // The moving handle is always the first argument. Only a strictly "less" answer moves it left,
    // so equal keys stay in input order.
    while (j > 0 && less(moving, items[j - 1])) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = moving;
  }
}

// An intransitive, deterministic answer for each ordered pair of positions.
bool lying_answer(const Item& a, const Item& b, std::uint32_t seed) {
  // The answer depends only on the ordered pair of positions and the seed, so it repeats call for
  // call, but (a,b) and (b,a) are answered independently and can both be true or both false.
  std::uint64_t h = (std::uint64_t{a.pos} << 32) ^ b.pos;
  h ^= std::uint64_t{seed} * 0x9E3779B97F4A7C15u;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  return (h & 1) != 0;
}

struct ComparatorThrew : std::runtime_error {
  ComparatorThrew() : std::runtime_error("comparator threw") {}
};

}  // namespace

TEST_CASE("stable against the reference for every size up to 200 with duplicates") {
  std::mt19937 rng(1);
  // n starts at 0 to cover empty and single inputs; distinct 1 makes all keys equal.
  for (std::size_t n = 0; n <= 200; ++n) {
    for (std::uint32_t distinct : {1u, 2u, 5u, 50u, 1000000u}) {
      const auto keys = random_keys(n, distinct, rng);
      CHECK(sort_by_key(keys).order == stable_reference(keys));
    }
  }
}

TEST_CASE("stable against the reference on large random inputs") {
  std::mt19937 rng(2);
  for (std::uint32_t distinct : {10u, 1000u, 4000000000u}) {
    const auto keys = random_keys(100000, distinct, rng);
    CHECK(sort_by_key(keys).order == stable_reference(keys));
  }
}

TEST_CASE("stable against the reference on shaped inputs") {
  std::mt19937 rng(3);
  // Sizes sit on both sides of 20/21, where the insertion-sort case ends, and of 64, and include
  // large inputs.
  for (std::size_t n : {2u, 19u, 20u, 21u, 22u, 63u, 64u, 65u, 127u, 1000u, 4097u, 100000u}) {
    for (const auto& [name, keys] : shaped_inputs(n, rng)) {
      if (sort_by_key(keys).order != stable_reference(keys)) {
        check::report(__FILE__, __LINE__,
                      std::string("wrong order: ") + name + " n=" + std::to_string(n));
      }
    }
  }
}

// Keys from iota_keys are distinct, so the reversed input is strictly descending; input that only
// descends non-strictly needs ties kept in order and is not held to this count.
TEST_CASE("sorted and strictly reversed inputs above 20 handles take n - 1 comparisons") {
  for (std::size_t n : {21u, 22u, 50u, 64u, 65u, 1000u, 100000u}) {
    std::vector<std::uint32_t> keys = iota_keys(n);
    CHECK_EQ(sort_by_key(keys).comparisons, n - 1);
    std::reverse(keys.begin(), keys.end());
    const SortOutcome reversed = sort_by_key(keys);
    CHECK_EQ(reversed.comparisons, n - 1);
    CHECK(reversed.order == stable_reference(keys));
  }
}

TEST_CASE("comparisons stay within n log2 n on adversarial shapes") {
  std::mt19937 rng(4);
  for (std::size_t n : {1000u, 100000u}) {
    double bound = 0;
    // Adds n once per halving, giving n times floor(log2 n): for n=1000, m runs 1000,500,...,3,
    // nine steps, so the bound is 9000.
    for (std::size_t m = n; m > 1; m >>= 1) bound += static_cast<double>(n);
    for (const auto& [name, keys] : shaped_inputs(n, rng)) {
      CHECK(static_cast<double>(sort_by_key(keys).comparisons) <= bound);
    }
    CHECK(static_cast<double>(sort_by_key(random_keys(n, 4000000000u, rng)).comparisons) <= bound);
  }
}

TEST_CASE("up to 20 handles the order is that of the straight insertion sort, lies included") {
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 20; ++n) {
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
      const std::vector<Item> input = make_items(random_keys(n, 4, rng));
      // Even seeds lie about every pair; odd seeds follow the keys except on
      // about half of the pairs, so partly consistent answers are covered too.
      auto answer = [seed](const Item& a, const Item& b) {
        // A second hash with seed + 1 picks which pairs get the lying answer when the seed is odd.
        if (seed % 2 == 0 || lying_answer(a, b, seed + 1)) return lying_answer(a, b, seed);
        return a.key < b.key;
      };
      std::vector<std::pair<std::uint32_t, std::uint32_t>> expected_calls;
      std::vector<Item> expected = input;
      reference_insertion_sort(expected, [&](const Item& a, const Item& b) {
        expected_calls.emplace_back(a.pos, b.pos);
        return answer(a, b);
      });
      std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
      std::vector<Item> actual = input;
      vesk::sort_handles(std::span<Item>(actual), [&](const Item& a, const Item& b) {
        calls.emplace_back(a.pos, b.pos);
        return answer(a, b);
      });
      CHECK(positions(actual) == positions(expected));
      // Checks the argument order of each call and the number of calls, not just the result.
      CHECK(calls == expected_calls);
    }
  }
}

TEST_CASE("always-true and always-false comparators up to 20 handles") {
  for (std::size_t n = 0; n <= 20; ++n) {
    std::vector<Item> items = make_items(iota_keys(n));
    std::size_t comparisons = 0;
    vesk::sort_handles(std::span<Item>(items), [&](const Item&, const Item&) {
      ++comparisons;
      return true;
    });
    // Every handle moves to the front: the input comes out reversed.
    std::vector<std::uint32_t> reversed = iota_keys(n);
    std::reverse(reversed.begin(), reversed.end());
    CHECK(positions(items) == reversed);
    // Always true makes each new handle compare against every handle before it: 0+1+...+(n-1), so
    // n=5 takes 10.
    CHECK_EQ(comparisons, n * (n == 0 ? 0 : n - 1) / 2);

    comparisons = 0;
    vesk::sort_handles(std::span<Item>(items), [&](const Item&, const Item&) {
      ++comparisons;
      return false;
    });
    // Always false stops each insertion after one comparison with nothing moved, so the reversed
    // order from the previous call stays.
    CHECK(positions(items) == reversed);
    CHECK_EQ(comparisons, n == 0 ? 0 : n - 1);
  }
}

TEST_CASE("any comparator answers leave a permutation after O(n log n) comparisons") {
  std::mt19937 rng(6);
  for (std::size_t n : {21u, 22u, 40u, 64u, 65u, 100u, 257u, 1000u, 3000u}) {
    // For n=1000, bit_width is 10, so the bound is 20000.
    const std::size_t bound = 2 * n * static_cast<std::size_t>(std::bit_width(n));
    for (int kind = 0; kind < 5; ++kind) {
      std::vector<Item> items = make_items(random_keys(n, 5, rng));
      // Kind 3 answers true nine times in ten.
      std::bernoulli_distribution coin(kind == 3 ? 0.9 : 0.5);
      std::size_t comparisons = 0;
      vesk::sort_handles(std::span<Item>(items), [&](const Item& a, const Item& b) {
        ++comparisons;
        switch (kind) {
          case 0: return true;
          case 1: return false;
          case 2: return lying_answer(a, b, static_cast<std::uint32_t>(n));
          case 3: return coin(rng);  // answers change from call to call
          // When a.key < b.key this answers true half the time, otherwise a quarter of the time:
          // noisy answers that lean towards key order.
          default: return a.key < b.key ? !coin(rng) : coin(rng) && coin(rng);
        }
      });
      CHECK(is_permutation_of_input(items));
      CHECK(comparisons <= bound);
    }
  }
}

TEST_CASE("a comparator that throws after k comparisons leaves a permutation") {
  std::mt19937 rng(7);
  for (std::size_t n : {2u, 5u, 20u, 21u, 70u, 300u, 2000u}) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<std::uint32_t> keys = kind == 0   ? random_keys(n, 1000000, rng)
                                              : kind == 1 ? random_keys(n, 3, rng)
                                                          : iota_keys(n);
      std::size_t total = 0;
      {
        // The comparator below answers the same way, so the sort makes the same calls and total is
        // the exact number it needs.
        const SortOutcome outcome = sort_by_key(keys);
        total = outcome.comparisons;
      }
      // Limits each input to about 400 throw points; k == total is included and must not throw,
      // since only total calls happen.
      const std::size_t step = total > 400 ? total / 400 : 1;
      for (std::size_t k = 0; k <= total; k += step) {
        std::vector<Item> items = make_items(keys);
        std::size_t comparisons = 0;
        bool threw = false;
        try {
          vesk::sort_handles(std::span<Item>(items), [&](const Item& a, const Item& b) {
            // Throws on call k+1, counting from zero, after k answers.
            if (comparisons++ == k) throw ComparatorThrew();
            return a.key < b.key;
          });
        } catch (const ComparatorThrew&) {
          threw = true;
        }
        CHECK_EQ(threw, k < total);
        CHECK(is_permutation_of_input(items));
      }
    }
  }
}

TEST_CASE("a lying comparator that throws leaves a permutation") {
  std::mt19937 rng(8);
  for (std::size_t n : {20u, 21u, 200u, 3000u}) {
    // k steps by 1 + k/3: 0,1,2,3,5,7,10,14,... so early throw points are dense and later ones
    // spread out; a k past the last call never throws.
    for (std::size_t k = 0; k < 4 * n; k += 1 + k / 3) {
      std::vector<Item> items = make_items(random_keys(n, 10, rng));
      std::size_t comparisons = 0;
      try {
        vesk::sort_handles(std::span<Item>(items), [&](const Item& a, const Item& b) {
          if (comparisons++ == k) throw ComparatorThrew();
          return lying_answer(a, b, static_cast<std::uint32_t>(k));
        });
      } catch (const ComparatorThrew&) {
      }
      CHECK(is_permutation_of_input(items));
    }
  }
}

int main() { return check::run_all(); }
