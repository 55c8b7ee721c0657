// A file mapped into memory that is cut short while it is read (by log
// rotation, say) ends the process with SIGBUS at the first touch of a page
// past its new end. While a mapping is watched, such a fault inside it maps
// pages of zeros over the rest of the mapping instead and marks the mapping
// cut: the work goes on over zeros, and whoever started it asks cut() and
// throws its result away. Faults anywhere else go to the handler that was
// there before, or end the process as they would have.
//
// Only a fault inside a watched mapping is answered here, so the handler is
// safe on any thread: it reads the watched ranges, asks the kernel for the
// pages and sets a flag.
#pragma once

#include <cstddef>
#include <optional>

namespace vesk::records {

// Starts watching [data, data + size), which must stay mapped until
// end_watch, a mapping of the file open as `fd` (which must stay open as
// long); the number of the watch, or nothing when too many are watched.
std::optional<int> watch_mapping(const void* data, std::size_t size, int fd) noexcept;

// Whether a fault found the file of the watched mapping shorter than the
// mapping.
bool mapping_cut(int watch) noexcept;

// Whether the file of the watched mapping that holds `address` is or was
// shorter than its mapping (false when no watched mapping holds it): asked
// before work that would read all of it, and now and then during long work.
bool mapping_cut_at(const void* address) noexcept;

// Ends the watch; returns mapping_cut(watch).
bool end_watch(int watch) noexcept;

}  // namespace vesk::records
