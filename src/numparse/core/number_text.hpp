// The number in a whole human-written text: the filter, the choice between
// integer and float reading, and the conversion, with a single-pass shortcut
// for the commonest texts.
#pragma once

#include <string_view>

#include "numparse/core/convert.hpp"
#include "numparse/core/interrupt_check.hpp"

namespace vesk {

// What parse() makes of the UTF-8 text `source`: the kept characters
// (digits and "()-."), read in float mode when a "." is among them. A long
// text is worked through slice by slice, asking `check` between slices; once
// it stops, the result is None. Throws only std::bad_alloc, for the kept copy
// of a long text.
ParsedNumber parse_number_text(std::string_view source, InterruptCheck& check);

}  // namespace vesk
