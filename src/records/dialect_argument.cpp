/*
 * Turns the command's dialect argument into a checked DialectArgument, refusing delimiters the
 * scanner cannot use and byte tables that from_table rejects, so that dialect() can later lend it
 * to the scanner.
 */
#include "records/dialect_argument.hpp"

#include <string_view>

namespace vesk::records {

Result<DialectArgument> DialectArgument::of(PyObject* argument) {
  int delimiter = 0;
  int backslash = 0;
  PyObject* table = Py_None;
  // A tuple is read as (one-character str, truth value, object); anything else must be a
  // one-character str alone, which leaves backslash off and the table None.
  const bool read =
      PyTuple_Check(argument)
          ? PyArg_ParseTuple(argument, "CpO:dialect", &delimiter, &backslash, &table)
          : PyArg_Parse(argument, "C:dialect", &delimiter);
  if (!read) return fail(fetch_native_error());
  // A backslash delimiter is refused only when backslashes escape quotes.
  if (delimiter <= 0 || delimiter > 0x7F || delimiter == '"' || delimiter == '\n' ||
      delimiter == '\r' || (backslash != 0 && delimiter == '\\')) {
    return fail(NativeError::with_message(
        PyExc_ValueError, "the delimiter must be ASCII, and no quote, line break or escape"));
  }
  DialectArgument parsed;
  parsed.delimiter_ = static_cast<char>(delimiter);
  parsed.backslash_ = backslash != 0;
  if (table != Py_None) {
    if (!PyBytes_Check(table)) {
      return fail(NativeError::with_message(PyExc_TypeError, "characters must be bytes or None"));
    }
    const std::string_view bytes(PyBytes_AS_STRING(table),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(table)));
    std::optional<ByteCharacters> characters = ByteCharacters::from_table(bytes);
    if (!characters) {
      return fail(NativeError::with_message(
          PyExc_ValueError, "characters must give each of 256 bytes, ASCII as itself"));
    }
    // The table is kept on the heap, so the pointer that dialect() hands out stays put when this
    // object is moved into the Result.
    parsed.characters_ = std::make_unique<ByteCharacters>(*characters);
  }
  return parsed;
}

}  // namespace vesk::records
