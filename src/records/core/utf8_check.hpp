// Checks that a byte range is text the tool reads: well-formed UTF-8 (as a
// strict decoder accepts it: no overlong forms, no surrogates, nothing above
// U+10FFFF). A NUL byte is a character like any other.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/core/work_stop.hpp"

namespace vesk::records {

bool is_plain_utf8(std::string_view bytes) noexcept;

// The length of the longest start of `bytes` that is well-formed UTF-8:
// where a strict decoder finds its first error.
std::size_t utf8_prefix(std::string_view bytes) noexcept;

// The same check on several threads, `block` bytes or more each; once
// `stop` says stop, the answer means nothing.
bool is_plain_utf8(std::string_view bytes, std::size_t threads, std::size_t block,
                   WorkStop* stop = nullptr);

}  // namespace vesk::records
