// vesk._reading: the tool's reading rules for one text at a time, from the
// native reader that the sort uses. Private to the vesk package.
#include "frame/package_module.hpp"
#include "reading/entry_points.hpp"

namespace vesk::reading {

namespace {

PyMethodDef method_table[] = {
    {"read_number", &read_number_entry, METH_O,
     "read_number(text, /)\n--\n\nThe number a text is written as (int or float), or None."},
    {"read_date", &read_date_entry, METH_VARARGS,
     "read_date(text, date_format=None, /)\n--\n\nThe moment a date is written as, in "
     "microseconds since 1970-01-01, or None; ValueError for a date whose day and month could "
     "be swapped. NotImplementedError for a date format beyond the native directives."},
    {"is_placeholder", &is_placeholder_entry, METH_O,
     "is_placeholder(text, /)\n--\n\nWhether a text stands for no value."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vesk._reading",
    "The native reading rules of the vesk command line.",
    -1,
    method_table,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesk::reading

PyMODINIT_FUNC PyInit__reading() {
  return vesk::create_package_module(vesk::reading::module_definition);
}
