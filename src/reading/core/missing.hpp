// Values that stand for "no value".
#pragma once

#include <string_view>

namespace vesk::reading {

// "", "n/a", "na", "null", "none" or "-", in any case and with any white
// space (as Unicode counts it) around it.
bool is_placeholder(std::string_view text) noexcept;

}  // namespace vesk::reading
