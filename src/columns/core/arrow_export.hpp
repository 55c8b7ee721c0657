// A typed column handed out through the Arrow C data interface. The column
// is shared: every export holds it until the consumer releases the array,
// so one result can be exported any number of times.
#pragma once

#include <memory>
#include <string>

#include "columns/core/arrow_abi.hpp"
#include "columns/core/column_reading.hpp"

namespace vesk::columns {

// Fills `out` (which must be released or fresh) with the column's type and
// the field name `name`.
void export_schema(const TypedColumn& column, const std::string& name, ArrowSchema* out);
// Fills `out` with the column's buffers.
void export_array(std::shared_ptr<const TypedColumn> column, ArrowArray* out);

}  // namespace vesk::columns
