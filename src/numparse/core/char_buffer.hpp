// A scratch character buffer that lives on the stack for short texts and on
// the heap beyond, so that the common call allocates nothing.
#pragma once

#include <cstddef>
#include <memory>

namespace vesk {

template <std::size_t InlineCapacity>
class CharBuffer {
 public:
  // The buffer holds at least `capacity` characters, uninitialised.
  explicit CharBuffer(std::size_t capacity)
      : data_(capacity <= InlineCapacity
                  ? inline_
                  : (heap_ = std::make_unique_for_overwrite<char[]>(capacity)).get()) {}
  CharBuffer(const CharBuffer&) = delete;
  CharBuffer& operator=(const CharBuffer&) = delete;

  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] const char* data() const noexcept { return data_; }
  [[nodiscard]] bool on_heap() const noexcept { return heap_ != nullptr; }

 private:
  std::unique_ptr<char[]> heap_;
  char inline_[InlineCapacity];
  char* data_;
};

}  // namespace vesk
