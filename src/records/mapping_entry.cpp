// Watching the mapped input for a file cut short while it is sorted (see
// core/mapping_guard.hpp):
//
//   watch_mapping(data, fd) -> int | None
//       starts watching the memory of `data`, a mapping of the file open as
//       fd (both must stay open until end_watch); None when too many
//       mappings are watched at once
//   end_watch(watch) -> bool
//       ends the watch; whether the file was found shorter than its mapping
#include "frame/call_guarded.hpp"
#include "records/buffer_view.hpp"
#include "records/core/mapping_guard.hpp"
#include "records/entry_points.hpp"

namespace vesk::records {

namespace {

Result<Ref> watch(PyObject* args) {
  PyObject* data = nullptr;
  int fd = -1;
  if (!PyArg_ParseTuple(args, "Oi:watch_mapping", &data, &fd)) return fail(fetch_native_error());
  std::optional<int> number;
  {
    // The view ends here: an exported buffer would keep the mapping from
    // being closed.
    Result<BufferView> input = BufferView::of(data);
    if (!input) return fail(std::move(input.error()));
    const std::string_view bytes = input->bytes();
    if (!bytes.empty()) number = watch_mapping(bytes.data(), bytes.size(), fd);
  }
  if (!number) return Ref::borrow(Py_None);
  return must_succeed(PyLong_FromLong(*number));
}

Result<Ref> end(PyObject* watch_number) {
  const long number = PyLong_AsLong(watch_number);
  if (number == -1 && PyErr_Occurred()) return fail(fetch_native_error());
  return Ref::borrow(end_watch(static_cast<int>(number)) ? Py_True : Py_False);
}

}  // namespace

PyObject* watch_mapping_entry(PyObject*, PyObject* args) noexcept {
  return call_guarded([&] { return watch(args); });
}

PyObject* end_watch_entry(PyObject*, PyObject* watch_number) noexcept {
  return call_guarded([&] { return end(watch_number); });
}

}  // namespace vesk::records
