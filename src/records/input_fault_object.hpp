// The Python face of an InputFault: vesk._records.InputFault, a named tuple
// of what the message needs, its places as the lines a reader of the input
// counts.
#pragma once

#include <string_view>

#include "frame/pyref.hpp"
#include "frame/python.hpp"
#include "records/core/input_fault.hpp"

namespace vesk::records {

// Adds the InputFault type to the module; false with an exception set.
bool add_input_fault_type(PyObject* module) noexcept;

// The fault found in `text`, the input after its byte order mark of `bom` bytes.
Ref input_fault_object(std::string_view text, const InputFault& fault, std::size_t bom = 0);

}  // namespace vesk::records
