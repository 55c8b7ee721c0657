// The Python face of a check's answer: vesk._records.OutOfOrder, a named
// tuple of the first record out of order and where its bytes are.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/pyref.hpp"
#include "frame/python.hpp"
#include "records/core/csv_scan.hpp"

namespace vesk::records {

// Adds the OutOfOrder type to the module; false with an exception set.
bool add_out_of_order_type(PyObject* module) noexcept;

// Record number `record` (from 0), spanning `span` of the input after its
// byte order mark of `bom` bytes.
Ref out_of_order_object(std::size_t record, const RecordSpan& span, std::size_t bom);

}  // namespace vesk::records
