#include "records/core/page_giving.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Less than this is given by the first touch: a call per thread costs more.
constexpr std::size_t min_bytes_per_thread = std::size_t{1} << 22;
constexpr std::size_t max_part_bytes = std::size_t{1} << 24;

}  // namespace

void give_pages(void* data, std::size_t size, std::size_t threads, WorkStop* stop) {
#ifdef MADV_POPULATE_WRITE
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || size < min_bytes_per_thread) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + page - 1) / page * page;
  const std::uintptr_t end = (at + size) / page * page;
  if (end <= begin) return;
  const std::size_t pages = (end - begin) / page;
  // Parts of at most max_part_bytes, so that `stop` is asked every few
  // milliseconds between them.
  const std::size_t parts = std::max<std::size_t>(
      {1, std::min(threads, (end - begin) / min_bytes_per_thread),
       (end - begin + max_part_bytes - 1) / max_part_bytes});
  parallel_for(
      parts, threads,
      [&](std::size_t part) {
        const std::uintptr_t from = begin + pages * part / parts * page;
        const std::uintptr_t to = begin + pages * (part + 1) / parts * page;
        // Refused (an older system, memory short): the copy's touch gives them.
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
      },
      stop);
#else
  (void)data;
  (void)size;
  (void)threads;
  (void)stop;
#endif
}

}  // namespace vesk::records
