// Ref: the owned-reference handle for every PyObject* this module owns.
//
//   Ref::steal(p)   takes over a new reference (p may be null)
//   Ref::borrow(p)  takes a reference of its own to a borrowed object
//   get()           lends the pointer; release() hands ownership out
//
// Releasing runs interpreter code (finalisers), so a Ref is only ever
// destroyed with the interpreter lock held; debug builds check that wherever
// a Ref changes a reference count.
#pragma once

#include <cassert>
#include <utility>

#include "frame/python.hpp"

namespace vesk {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Ref() { decref(object_); }

  [[nodiscard]] static Ref steal(PyObject* object) noexcept { return Ref(object); }
  [[nodiscard]] static Ref borrow(PyObject* object) noexcept {
    assert(object == nullptr || PyGILState_Check());
    Py_XINCREF(object);
    return Ref(object);
  }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  // A new reference for a caller that steals it (a return value, PyList_SET_ITEM).
  [[nodiscard]] PyObject* new_reference() const noexcept {
    assert(object_ == nullptr || PyGILState_Check());
    Py_XINCREF(object_);
    return object_;
  }
  void reset(PyObject* object = nullptr) noexcept { decref(std::exchange(object_, object)); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  static void decref(PyObject* object) noexcept {
    assert(object == nullptr || PyGILState_Check());
    Py_XDECREF(object);
  }
  PyObject* object_ = nullptr;
};

}  // namespace vesk
