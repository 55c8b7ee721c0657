// Reduces human-written text to the characters that can form a number:
// ASCII digits and "(", ")", "-", ".". The text is UTF-8; every kept
// character is ASCII and every byte of a multi-byte character is >= 0x80, so
// filtering bytes gives the same result as filtering code points.
#pragma once

#include <cstddef>
#include <string_view>

#include "numparse/core/char_buffer.hpp"
#include "numparse/core/interrupt_check.hpp"

namespace vesk {

class KeptText {
 public:
  // Texts up to this many bytes are filtered into a buffer on the stack.
  static constexpr std::size_t inline_capacity = 512;

  // Asks `check` after every slice of a long text; once it stops, the kept
  // text is empty.
  KeptText(std::string_view source, InterruptCheck& check);
  explicit KeptText(std::string_view source);
  KeptText(const KeptText&) = delete;
  KeptText& operator=(const KeptText&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return {buffer_.data(), size_}; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  // True when a "." was kept: the text is then read as a float.
  [[nodiscard]] bool has_point() const noexcept { return has_point_; }
  [[nodiscard]] bool on_heap() const noexcept { return buffer_.on_heap(); }

 private:
  void fill(std::string_view source, InterruptCheck& check) noexcept;

  CharBuffer<inline_capacity> buffer_;
  std::size_t size_ = 0;
  bool has_point_ = false;
};

namespace detail {

// The outcome of one filter run into a caller's buffer.
struct FilterOutcome {
  std::size_t size;
  bool has_point;
};

// Extra bytes past the source length that a destination buffer must have:
// the wide filter stores whole words.
inline constexpr std::size_t filter_slack = 16;

// Byte at a time, on any machine.
FilterOutcome filter_portable(std::string_view source, char* out) noexcept;
// 16 bytes at a time where the processor supports it (see wide_filter_available).
FilterOutcome filter_wide(std::string_view source, char* out) noexcept;
bool wide_filter_available() noexcept;

}  // namespace detail

}  // namespace vesk
