/*
 * Runs PyModule_Create inside call_guarded; a null module becomes a failure built from the pending
 * interpreter error.
 */
#include "frame/package_module.hpp"

#include "frame/call_guarded.hpp"

namespace vesk {

PyObject* create_package_module(PyModuleDef& definition) noexcept {
  return call_guarded([&]() -> Result<Ref> {
    Ref module = Ref::steal(PyModule_Create(&definition));
    if (!module) return fail(fetch_native_error());
    return module;
  });
}

}  // namespace vesk
