// The module's face towards the interpreter: PyInit__vesk, the static module
// definition and the table of the two functions.
#include <atomic>
#include <cstdint>

#include "frame/binding.hpp"
#include "frame/call_guarded.hpp"
#include "frame/entry_points.hpp"
#include "frame/interned.hpp"

namespace vesk {

namespace {

// The opening "parse(s)\n--\n\n" follows CPython's text-signature convention, so it is read as the
// function's __text_signature__; the rest becomes __doc__.
constexpr const char parse_doc[] =
    "parse(s)\n"
    "--\n"
    "\n"
    "Extract number from string.\n"
    "\n"
    "Args:\n"
    "    s: String to parse.\n"
    "\n"
    "Returns:\n"
    "    Parsed int or float, or None if parsing fails.\n"
    "\n"
    "Examples:\n"
    "    >>> parse('1,200m')\n"
    "    1200\n"
    "    >>> parse('100.0')\n"
    "    100.0\n"
    "    >>> parse('(1)')\n"
    "    -1";

constexpr const char multikeysort_doc[] =
    "multikeysort(items, columns, inplace=False)\n"
    "--\n"
    "\n"
    "Sort list of dictionaries by multiple keys.\n"
    "\n"
    "Uses pre-extracted values for O(n) extraction instead of O(n log n).\n"
    "\n"
    "Args:\n"
    "    items: List of dictionaries to sort.\n"
    "    columns: List of column names (prefix with '-' for descending).\n"
    "    inplace: If True, sort in place; otherwise return new sorted list.\n"
    "\n"
    "Returns:\n"
    "    Sorted list if inplace=False, otherwise None.";

// Pins the length of each docstring, so an edit to either text fails to compile until the count
// here is updated too.
static_assert(sizeof(parse_doc) - 1 == 237);
static_assert(sizeof(multikeysort_doc) - 1 == 408);

// The function objects point at these records for the life of the process.
PyMethodDef method_table[] = {
    {"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&parse_entry)),
     METH_FASTCALL | METH_KEYWORDS, parse_doc},
    {"multikeysort",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&multikeysort_entry)),
     METH_FASTCALL | METH_KEYWORDS, multikeysort_doc},
};

struct ModuleDefinition {
  // m_size is 0, so there is no per-module state. m_methods is null, so PyModule_Create2 adds no
  // functions; register_function adds each entry of method_table afterwards.
  PyModuleDef definition{
      PyModuleDef_HEAD_INIT,
      "_vesk",
      "Python module definition.",
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  // -1 means no interpreter has imported the module yet. The first successful import stores its
  // interpreter's id here once, with compare_exchange.
  std::atomic<std::int64_t> interpreter_id{-1};
  PyObject* module = nullptr;  // one strong reference, never released
};

// The interpreter keeps pointers into this definition for as long as the module lives, so it has
// static storage.
ModuleDefinition module_definition;

// Creates the function object bound to the module, with the module's name as its __module__. It
// reads the function's __name__ back, appends it to the module's __all__, and finally sets it as a
// module attribute.
Status register_function(PyObject* module, PyMethodDef& entry) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return fail(fetch_native_error());
  Ref function = Ref::steal(PyCMethod_New(&entry, module, module_name.get(), nullptr));
  // The name is only needed for PyCMethod_New, so it is dropped before the error check.
  module_name.reset();
  if (!function) return fail(fetch_native_error());

  Ref name = Ref::steal(PyObject_GetAttr(function.get(), interned(InternedName::Name)));
  if (!name) return fail(fetch_native_error());
  if (!PyUnicode_Check(name.get()))
    return fail(conversion_type_error(name.get(), TargetKind::Text));

  Ref all = Ref::steal(PyObject_GetAttr(module, interned(InternedName::All)));
  if (!all) {
    NativeError error = fetch_native_error();
    // Only a missing attribute is tolerated; any other error from the lookup is returned.
    // Normalising makes the stored type the exception's real class before it is matched.
    if (!PyErr_GivenExceptionMatches(error.normalize().type.get(), PyExc_AttributeError)) {
      return fail(std::move(error));
    }
    // A fresh empty list is then stored as __all__, so the append below always has a list to work
    // on.
    all = must_succeed(PyList_New(0));
    if (PyObject_SetAttr(module, interned(InternedName::All), all.get()) < 0) {
      return fail(fetch_native_error());
    }
  }
  // A module whose __all__ exists but is not a list gets a TypeError naming "list".
  if (!PyList_Check(all.get())) return fail(conversion_type_error(all.get(), TargetKind::List));
  if (PyList_Append(all.get(), name.get()) < 0) {
    // Clears the pending exception first, because no exception may stay pending when the internal
    // failure is thrown.
    discard_native_error();
    internal_failure("could not append __name__ to __all__");
  }
  if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return fail(fetch_native_error());
  return {};
}

// Stops at the first function that fails. Functions added before it stay on the module object,
// which create_module then drops.
Status initialize_module(PyObject* module) {
  for (PyMethodDef& entry : method_table) {
    if (Status registered = register_function(module, entry); !registered) return registered;
  }
  return {};
}

Result<Ref> create_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const std::int64_t current = PyInterpreterState_GetID(interpreter);
  // PyInterpreterState_GetID returns -1 only with an exception set, which fetch_native_error
  // takes.
  if (current == -1) return fail(fetch_native_error());
  // Only the main interpreter may own the module: a subinterpreter that
  // imports first must not lock the main interpreter out.
  std::int64_t expected = -1;
  // Trace: on the first import in the main interpreter, expected is -1 and the exchange stores the
  // id. On a later import there, the exchange fails but loads the stored id into expected, which
  // equals current, so the import passes.
  if (interpreter != PyInterpreterState_Main() ||
      (!module_definition.interpreter_id.compare_exchange_strong(expected, current) &&
       expected != current)) {
    return fail(NativeError::with_message(
        PyExc_ImportError,
        "_vesk does not support subinterpreters yet: it can only be imported in the main "
        "interpreter"));
  }
  // A repeated import returns the module already built rather than creating a second one.
  if (module_definition.module != nullptr) return Ref::borrow(module_definition.module);

  Ref module = Ref::steal(PyModule_Create2(&module_definition.definition, PYTHON_API_VERSION));
  if (!module) return fail(fetch_native_error());
  // On failure the new module is released and module_definition.module stays null, so a later
  // import starts over.
  if (Status initialized = initialize_module(module.get()); !initialized) {
    return fail(std::move(initialized.error()));
  }
  // The definition keeps its own reference, which is never released, for later imports to return.
  if (module_definition.module == nullptr) module_definition.module = module.new_reference();
  return Ref::borrow(module_definition.module);
}

}  // namespace

}  // namespace vesk

// The interpreter finds this function by the "PyInit_" prefix plus the module name "_vesk".
// call_guarded turns a failure into a null return with the exception set.
PyMODINIT_FUNC PyInit__vesk() {
  return vesk::call_guarded([] { return vesk::create_module(); });
}
