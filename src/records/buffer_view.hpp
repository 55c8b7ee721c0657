// A read-only view of an object's bytes through the buffer protocol,
// released when the view goes.
#pragma once

#include <string_view>

#include "frame/native_error.hpp"

namespace vesk::records {

class BufferView {
 public:
  static Result<BufferView> of(PyObject* object) {
    BufferView view;
    if (PyObject_GetBuffer(object, &view.buffer_, PyBUF_SIMPLE) < 0) {
      return fail(fetch_native_error());
    }
    view.held_ = true;
    return view;
  }
  BufferView(BufferView&& other) noexcept : buffer_(other.buffer_), held_(other.held_) {
    other.held_ = false;
  }
  BufferView& operator=(BufferView&&) = delete;
  BufferView(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&buffer_);
  }

  std::string_view bytes() const noexcept {
    return {static_cast<const char*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
  }

 private:
  BufferView() = default;
  Py_buffer buffer_{};
  bool held_ = false;
};

}  // namespace vesk::records
