// Checks that a byte range is text the tool reads without a second look:
// well-formed UTF-8 (as a strict decoder accepts it: no overlong forms, no
// surrogates, nothing above U+10FFFF) and no NUL byte.
#pragma once

#include <string_view>

namespace vesk::records {

bool is_plain_utf8(std::string_view bytes) noexcept;

}  // namespace vesk::records
