// Pages given to a range of memory ahead of its first writes, on threads.
#pragma once

#include <cstddef>

#include "records/core/work_stop.hpp"

namespace vesk::records {

// Asks the system to give pages to the bytes [data, data + size) on the
// threads, for writes that follow: a first touch of every page on one
// thread otherwise takes most of the time of a join or a fill (the pages
// that only partly lie in the range are left to that touch).
void give_pages(void* data, std::size_t size, std::size_t threads, WorkStop* stop);

}  // namespace vesk::records
