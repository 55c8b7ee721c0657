// Internal failures: conditions native code cannot report as an ordinary
// error (a must-succeed interpreter call that failed, a broken invariant).
// They are C++ exceptions carrying a message and the place they arose, and
// only call_guarded catches them; it raises NativePanicError.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "frame/source_location.hpp"

namespace vesk {

class InternalFailure : public std::exception {
 public:
  InternalFailure(std::string message, SourceLocation where, bool out_of_memory = false)
      : message_(std::move(message)), where_(where), out_of_memory_(out_of_memory) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const SourceLocation& where() const noexcept { return where_; }
  // The interpreter itself ran out of memory: at the boundary, where a
  // NativePanicError can no longer be built, this still reports MemoryError.
  bool out_of_memory() const noexcept { return out_of_memory_; }

 private:
  std::string message_;
  SourceLocation where_;
  bool out_of_memory_;
};

// Native memory could not be had. call_guarded turns it into MemoryError,
// naming the byte count.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::size_t bytes) : bytes_(bytes) {}
  const char* what() const noexcept override { return "memory allocation failed"; }
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  std::size_t bytes_;
};

// Writes the diagnostic to standard error, then throws.
[[noreturn]] void internal_failure(std::string message,
                                   SourceLocation where = SourceLocation::current());

// Throws without a diagnostic: for a failure already reported elsewhere.
[[noreturn]] void resume_internal_failure(std::string message,
                                          SourceLocation where = SourceLocation::current());

}  // namespace vesk
