// Values passed between the native pipeline and the reading rules in Python.
#pragma once

#include <optional>
#include <string_view>

#include "frame/native_error.hpp"
#include "frame/pyref.hpp"
#include "records/core/record_sort.hpp"
#include "records/core/value_reading.hpp"

namespace vesk::records {

// A str of UTF-8 text that was checked to be UTF-8.
Ref text_object(std::string_view text);

// The answer of a reading rule: an int, a float, None, or Ellipsis (Unsure).
// Anything else is a broken rule: an internal failure.
Reading reading_of(PyObject* answer);

// The records wanted of a sort: `limit` None or the most records (not
// negative), and whether only the first of equal records stays.
Result<Selection> selection_of(PyObject* limit, bool unique);

// Where a column's missing values go, as the entries number it: 0 where
// the direction puts them, 1 first, 2 last (empty: not one of those).
std::optional<std::optional<bool>> missing_placement_of(int missing);

}  // namespace vesk::records
