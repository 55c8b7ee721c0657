// Attribute names the frame looks up, interned once for the process.
#pragma once

#include "frame/python.hpp"

namespace vesk {

enum class InternedName { Name, All, Module, Qualname, Count };

// A borrowed, process-lived str; creating it is a must-succeed call.
PyObject* interned(InternedName name);

}  // namespace vesk
