// Reads "n" and n integer keys from stdin, sorts (key, position) handles by
// key with vesk::sort_handles, and prints the number of comparisons on the
// first line and the resulting positions on the second.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "dictsort/core/row_sort.hpp"

namespace {

struct Handle {
  std::int64_t key;
  std::uint64_t pos;
};

}  // namespace

int main() {
  std::size_t n = 0;
  if (std::scanf("%zu", &n) != 1) return 2;
  std::vector<Handle> handles(n);
  for (std::size_t i = 0; i < n; ++i) {
    long long key = 0;
    if (std::scanf("%lld", &key) != 1) return 2;
    handles[i] = Handle{key, i};
  }
  std::uint64_t comparisons = 0;
  vesk::sort_handles(std::span<Handle>(handles), [&](const Handle& a, const Handle& b) {
    ++comparisons;
    return a.key < b.key;
  });
  std::printf("%llu\n", static_cast<unsigned long long>(comparisons));
  for (const Handle& h : handles) std::printf("%llu ", static_cast<unsigned long long>(h.pos));
  std::printf("\n");
  return 0;
}
