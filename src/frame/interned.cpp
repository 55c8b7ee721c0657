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
  PyObject* made = make_str(texts[slot]).release();
  PyUnicode_InternInPlace(&made);
  Ref owned = Ref::steal(made);
  // The first stored value wins; a string made meanwhile is released.
  if (slots[slot] == nullptr) slots[slot] = owned.release();
  return slots[slot];
}

}  // namespace vesk
