// Joins the vectors that blocks scanned on several threads filled into one,
// each block copied to its place by a thread and freed once copied.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/core/page_giving.hpp"
#include "records/core/parallel.hpp"
#include "records/core/work_stop.hpp"

namespace vesk::records {

// Appends the parts' vectors, in order, to `into` (their sizes summed in
// `offsets` first): `parts(b)` is block b's vector, emptied once copied.
// The places are given in rounds of `threads` blocks, so that about one
// round's worth more than the records is held at a time. False once `stop`
// says stop (`into` is then of no use).
template <class T, class Parts>
bool join_blocks(std::vector<T>& into, std::size_t blocks, Parts&& parts, std::size_t threads,
                 WorkStop* stop) {
  static_assert(std::is_trivially_copyable_v<T>, "block items are copied as bytes");
  if (blocks == 1 && into.empty()) {  // one block: its vector is the join
    into = std::move(parts(0));
    return !should_stop(stop);
  }
  std::vector<std::size_t> offsets(blocks + 1, into.size());
  for (std::size_t b = 0; b < blocks; ++b) offsets[b + 1] = offsets[b] + parts(b).size();
  into.reserve(offsets[blocks]);
  const std::size_t round = std::max<std::size_t>(threads, 1);
  for (std::size_t first = 0; first < blocks; first += round) {
    if (should_stop(stop)) return false;
    const std::size_t last = std::min(blocks, first + round);
    give_pages(into.data() + offsets[first], (offsets[last] - offsets[first]) * sizeof(T),
               threads, stop);
    into.resize(offsets[last]);
    parallel_for(
        last - first, threads,
        [&](std::size_t i) {
          std::vector<T>& part = parts(first + i);
          if (!part.empty()) {
            std::memcpy(static_cast<void*>(into.data() + offsets[first + i]), part.data(),
                        part.size() * sizeof(T));
          }
          part = {};
        },
        stop);
  }
  return !should_stop(stop);
}

}  // namespace vesk::records
