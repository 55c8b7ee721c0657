// How the tool reads one value of a sort column: a placeholder for "no
// value", or a number written the way people write numbers. This is the one
// place that holds the reading rules; everything else asks it.
#pragma once

#include <string_view>

#include "numparse/core/convert.hpp"

namespace vesk::records {

// "", "n/a", "na", "null", "none" or "-", in any case and with any white
// space (as Unicode counts it) around it.
bool is_placeholder(std::string_view text) noexcept;

// The number a value gives, or None: the same reading as parse().
ParsedNumber read_number(std::string_view text);

}  // namespace vesk::records
