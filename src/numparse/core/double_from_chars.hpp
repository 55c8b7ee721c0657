// Whether std::from_chars reads a double: libstdc++ since 11, libc++ since 20.
// Where it does not, the readers fall back to the C library's correctly
// rounded strtod. (-DVESK_HAS_DOUBLE_FROM_CHARS=0 tests the fallback anywhere.)
#pragma once

#include <charconv>

#ifndef VESK_HAS_DOUBLE_FROM_CHARS
#if defined(__cpp_lib_to_chars) || (defined(_LIBCPP_VERSION) && _LIBCPP_VERSION >= 200000)
#define VESK_HAS_DOUBLE_FROM_CHARS 1
#else
#define VESK_HAS_DOUBLE_FROM_CHARS 0
#endif
#endif
