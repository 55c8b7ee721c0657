// SourceLocation: where in the source a call was written, for the internal
// failure diagnostics. It reads like std::source_location (C++20), which
// clang before 15 cannot provide with libstdc++; the compiler built-ins it
// rests on are in every GCC and clang the project supports. As a default
// argument, SourceLocation::current() names the caller's line.
#pragma once

#include <cstdint>

namespace vesk {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          int line = __builtin_LINE()) noexcept {
    return SourceLocation(file, function, static_cast<std::uint_least32_t>(line));
  }

  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, const char* function,
                           std::uint_least32_t line) noexcept
      : file_(file), function_(function), line_(line) {}

  const char* file_;
  const char* function_;
  std::uint_least32_t line_;
};

}  // namespace vesk
