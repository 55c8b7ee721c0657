#include "frame/interned.hpp"

#include <array>
#include <string_view>

#include "frame/native_error.hpp"

namespace vesk {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(InternedName::Count)> texts = {
    "__name__", "__all__", "__module__", "__qualname__"};

// Filled under the interpreter lock and never released.
std::array<PyObject*, texts.size()> slots{};

}  // namespace

PyObject* interned(InternedName name) {
  const auto slot = static_cast<std::size_t>(name);
  if (slots[slot] != nullptr) return slots[slot];
  const std::string_view text = texts[slot];
  PyObject* made =
      must_succeed(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())))
          .release();
  PyUnicode_InternInPlace(&made);
  Ref owned = Ref::steal(made);
  // The first stored value wins; a string made meanwhile is released.
  if (slots[slot] == nullptr) slots[slot] = owned.release();
  return slots[slot];
}

}  // namespace vesk
