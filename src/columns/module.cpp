// vesk._columns: whole columns of texts read by the tool's reading rules on
// threads, from Arrow arrays and streams, NumPy's fixed-width strings or a
// sequence of objects. Private to the vesk package (vesk.numbers and
// vesk.dates are the public face).
#include "columns/entry_points.hpp"
#include "frame/package_module.hpp"

namespace vesk::columns {

namespace {

PyMethodDef method_table[] = {
    {"read_arrow", &read_arrow_entry, METH_VARARGS,
     "read_arrow(source, dates, date_format, threads, /)\n--\n\nReads an Arrow stream capsule or "
     "a (schema, array) pair of capsules of strings; returns (column, None) or (None, (row, text)) "
     "for the first date whose day and month could be swapped."},
    {"read_cells", &read_cells_entry, METH_VARARGS,
     "read_cells(buffer, width, code_unit, dates, date_format, threads, /)\n--\n\nThe same for "
     "fixed-width cells of `width` code units of 1 (bytes) or 4 (UCS-4) bytes."},
    {"read_objects", &read_objects_entry, METH_VARARGS,
     "read_objects(values, dates, date_format, threads, /)\n--\n\nThe same for a sequence of "
     "objects: str read, None and NaN missing, int and float kept as numbers."},
    {"export", &export_entry, METH_O,
     "export(column, /)\n--\n\nA fresh (schema, array) pair of Arrow capsules of a column."},
    {"values", &values_entry, METH_O,
     "values(column, /)\n--\n\n(type, values, missing): the type's name, the values' bytes and a "
     "byte per row that is 1 for a missing one (None when no row is)."},
    {"to_list", &to_list_entry, METH_O,
     "to_list(column, /)\n--\n\nThe column as a list of int, float or None (dates as "
     "microseconds since 1970-01-01)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vesk._columns",
    "Columns of texts read by the vesk reading rules.",
    -1,
    method_table,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesk::columns

PyMODINIT_FUNC PyInit__columns() {
  return vesk::create_package_module(vesk::columns::module_definition);
}
