#include "dictsort/cell_table.hpp"

#include <limits>

#include "frame/internal_failure.hpp"

namespace vesk {

namespace {

std::unique_ptr<SortValue[]> allocate_cells(std::size_t rows, std::size_t columns) {
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(SortValue);
  if (columns != 0 && rows > limit / columns) throw AllocationFailure(limit);
  const std::size_t count = rows * columns;
  try {
    return std::make_unique_for_overwrite<SortValue[]>(count);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(count * sizeof(SortValue));
  }
}

}  // namespace

CellTable::CellTable(std::size_t rows, std::size_t columns)
    : rows_(rows), columns_(columns), cells_(allocate_cells(rows, columns)) {}

CellTable::~CellTable() {
  for (std::size_t i = 0; i < filled_ && objects_ > 0; ++i) {
    if (cells_[i].kind() == SortValue::Kind::Object) {
      Ref released = Ref::steal(object_of(cells_[i]));
      --objects_;
    }
  }
  // The texts lie far apart in memory: each release writes to one, so the
  // ones a little ahead are fetched meanwhile.
  constexpr std::size_t release_ahead = 16;
  const std::size_t texts = held_texts_.size();
  for (std::size_t i = 0; i < texts; ++i) {
    if (i + release_ahead < texts) __builtin_prefetch(held_texts_[i + release_ahead].get(), 1);
    held_texts_[i].reset();
  }
}

void CellTable::append_exact(double rounded, Ref exact) {
  if (exact_values_.size() > UINT32_MAX) {
    // No index left for it: the object itself compares exactly, only slower.
    return append_object(std::move(exact));
  }
  cells_[filled_++].set_exact(rounded, static_cast<std::uint32_t>(exact_values_.size()));
  exact_values_.push_back(std::move(exact));
}

void CellTable::append_str(std::string_view text, PyObject* owner) {
  if (text.size() > SortValue::max_text_size) {
    // Too long for a text cell: the str object compares the same way.
    internal_failure("text cell too long");
  }
  if (text.size() > SortValue::inline_text_capacity) {
    // Room for one reference per cell, taken once, so that holding texts
    // never reallocates (and never holds twice the memory while it does).
    if (held_texts_.capacity() == 0) held_texts_.reserve(rows_ * columns_);
    held_texts_.push_back(Ref::borrow(owner));
  }
  cells_[filled_++].set_str(text);
}

}  // namespace vesk
