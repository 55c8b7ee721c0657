// unnamed_file(folder_fd) -> int: a new file with no name (see
// core/unnamed_file.hpp) in the folder open as folder_fd, open for reading
// and writing; OSError when none can be made. One call, so that no signal
// handler runs between making a named file and removing its name.
#include <unistd.h>

#include <cerrno>

#include "frame/call_guarded.hpp"
#include "records/core/unnamed_file.hpp"
#include "records/entry_points.hpp"
#include "records/interpreter_released.hpp"

namespace vesk::records {

namespace {

Result<Ref> unnamed_file(PyObject* args) {
  int folder_fd = -1;
  if (!PyArg_ParseTuple(args, "i:unnamed_file", &folder_fd)) return fail(fetch_native_error());
  OpenedFile opened;
  {
    InterpreterReleased released;
    opened = open_unnamed_file(folder_fd);
  }
  if (opened.fd < 0) {
    errno = opened.error;
    PyErr_SetFromErrno(PyExc_OSError);
    return fail(fetch_native_error());
  }
  Ref fd = Ref::steal(PyLong_FromLong(opened.fd));
  if (!fd) {
    ::close(opened.fd);
    return fail(fetch_native_error());
  }
  return fd;
}

}  // namespace

PyObject* unnamed_file_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return unnamed_file(args); });
}

}  // namespace vesk::records
