// Expected<T, E>: a value of type T, or the error E that kept it from being
// made. Expected<void, E> is a success with no value, or the error.
//
// The part of the interface the module uses, with the meaning it has in the
// standard library's type of the same name (C++23), so the code reads the
// same on the C++20 compilers this project supports:
//   Expected<T, E> e = value;            a success
//   Expected<T, E> e = Unexpected(err);  a failure
//   if (!e) ... e.error() ...            test, then take the error
//   *e, e->member, e.value_or(other)     the value of a success
// Reading the value of a failure, or the error of a success, is a bug in the
// caller; it is checked in debug builds only, as with the standard type.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vesk {

// The error of a failed Expected, before it is stored in one.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}

  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

namespace detail {
template <class U>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<Unexpected<E>> = true;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
  static_assert(!std::is_reference_v<T> && !detail::is_unexpected<std::remove_cv_t<T>>);

 public:
  using value_type = T;
  using error_type = E;

  Expected()
    requires std::is_default_constructible_v<T>
      : has_value_(true) {
    std::construct_at(&value_);
  }

  // A success holding a value made from `value`; implicit where T is.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !detail::is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U &&>)
  explicit(!std::is_convertible_v<U&&, T>) Expected(U&& value) : has_value_(true) {
    std::construct_at(&value_, std::forward<U>(value));
  }

  template <class G>
    requires std::is_constructible_v<E, G&&>
  Expected(Unexpected<G>&& failure) : has_value_(false) {
    std::construct_at(&error_, std::move(failure).error());
  }

  Expected(Expected&& other) noexcept(
      std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_constructible_v<E>)
      : has_value_(other.has_value_) {
    if (has_value_) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }
  Expected& operator=(Expected&& other) noexcept(
      std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_constructible_v<E>) {
    if (this != &other) {
      destroy();
      has_value_ = other.has_value_;
      if (has_value_) {
        std::construct_at(&value_, std::move(other.value_));
      } else {
        std::construct_at(&error_, std::move(other.error_));
      }
    }
    return *this;
  }
  Expected(const Expected&) = delete;
  Expected& operator=(const Expected&) = delete;
  ~Expected() { destroy(); }

  [[nodiscard]] bool has_value() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value_; }

  T& operator*() & noexcept { return checked_value(); }
  const T& operator*() const& noexcept { return checked_value(); }
  T&& operator*() && noexcept { return std::move(checked_value()); }
  T* operator->() noexcept { return &checked_value(); }
  const T* operator->() const noexcept { return &checked_value(); }

  template <class U>
  T value_or(U&& other) const& {
    return has_value_ ? value_ : static_cast<T>(std::forward<U>(other));
  }
  template <class U>
  T value_or(U&& other) && {
    return has_value_ ? std::move(value_) : static_cast<T>(std::forward<U>(other));
  }

  E& error() & noexcept { return checked_error(); }
  const E& error() const& noexcept { return checked_error(); }
  E&& error() && noexcept { return std::move(checked_error()); }

 private:
  void destroy() noexcept {
    if (has_value_) {
      std::destroy_at(&value_);
    } else {
      std::destroy_at(&error_);
    }
  }
  T& checked_value() noexcept {
    assert(has_value_);
    return value_;
  }
  const T& checked_value() const noexcept {
    assert(has_value_);
    return value_;
  }
  E& checked_error() noexcept {
    assert(!has_value_);
    return error_;
  }
  const E& checked_error() const noexcept {
    assert(!has_value_);
    return error_;
  }

  union {
    T value_;
    E error_;
  };
  bool has_value_;
};

// A success with no value, or the error: the error is kept in an optional.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() noexcept = default;

  template <class G>
    requires std::is_constructible_v<E, G&&>
  Expected(Unexpected<G>&& failure) : error_(std::in_place, std::move(failure).error()) {}

  [[nodiscard]] bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void operator*() const noexcept { assert(has_value()); }

  E& error() & noexcept { return checked_error(); }
  const E& error() const& noexcept { return checked_error(); }
  E&& error() && noexcept { return std::move(checked_error()); }

 private:
  E& checked_error() noexcept {
    assert(!has_value());
    return *error_;
  }
  const E& checked_error() const noexcept {
    assert(!has_value());
    return *error_;
  }

  std::optional<E> error_;
};

}  // namespace vesk
