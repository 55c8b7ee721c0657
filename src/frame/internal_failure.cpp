/*
 * Throws InternalFailure with a message and source location. internal_failure first writes file,
 * line, function and message to standard error; resume_internal_failure throws without writing
 * anything.
 */
#include "frame/internal_failure.hpp"

#include <cstdio>

namespace vesk {

void internal_failure(std::string message, SourceLocation where) {
  std::fprintf(stderr, "_vesk: internal failure at %s:%u in %s: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(), message.c_str());
  std::fflush(stderr);
  throw InternalFailure(std::move(message), where);
}

void resume_internal_failure(std::string message, SourceLocation where) {
  throw InternalFailure(std::move(message), where);
}

}  // namespace vesk
