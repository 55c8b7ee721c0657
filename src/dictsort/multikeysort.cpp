// The body of multikeysort: check the arguments, read the columns, extract
// one row of cells per item, sort the rows, and build the result.
#include <vector>

#include "dictsort/columns.hpp"
#include "dictsort/extract.hpp"
#include "dictsort/inplace_flag.hpp"
#include "dictsort/sort_rows.hpp"
#include "frame/binding.hpp"
#include "frame/call_guarded.hpp"
#include "frame/entry_points.hpp"
#include "frame/internal_failure.hpp"

namespace vesk {

namespace {

constexpr std::string_view multikeysort_parameters[] = {"items", "columns", "inplace"};
PyObject* multikeysort_parameter_objects[std::size(multikeysort_parameters)] = {};
constexpr CallSignature multikeysort_signature{"multikeysort", multikeysort_parameters, 2,
                                               multikeysort_parameter_objects};

// A plain list with the same items, also for a list subclass.
Ref copy_items(PyObject* items) {
  return must_succeed(PyList_GetSlice(items, 0, PyList_GET_SIZE(items)));
}

Ref unsorted_result(PyObject* items, bool inplace) {
  return inplace ? Ref::borrow(Py_None) : copy_items(items);
}

// Walks the items in sorted order. No Python code runs while gathering, so
// the list is checked once: user code that ran during extraction or sorting
// may have shortened it.
class SortedItems {
 public:
  SortedItems(PyObject* items, std::span<const KeyedHandle> order)
      : slots_(&PyList_GET_ITEM(items, 0)), order_(order) {
    const auto size = static_cast<std::uint64_t>(PyList_GET_SIZE(items));
    for (const KeyedHandle& handle : order) {
      if (handle.row >= size) internal_failure("the list was shortened while it was being sorted");
    }
  }

  // A new reference to the k-th item in sorted order. The items lie in
  // sorted order at random places in memory: fetch the list slot and the
  // object header of the items a little ahead.
  Ref take(std::size_t k) const {
    if (k + 2 * lookahead < order_.size())
      __builtin_prefetch(&slots_[order_[k + 2 * lookahead].row]);
    if (k + lookahead < order_.size()) __builtin_prefetch(slots_[order_[k + lookahead].row], 1);
    return Ref::borrow(slots_[order_[k].row]);
  }

 private:
  static constexpr std::size_t lookahead = 32;
  PyObject** slots_;
  std::span<const KeyedHandle> order_;
};

Result<Ref> assemble_result(PyObject* items, std::span<const KeyedHandle> order, bool inplace) {
  const auto count = static_cast<Py_ssize_t>(order.size());
  if (!inplace) {
    // Making the list may start the garbage collector, whose finalizers may
    // change `items`: its slots are looked at only once the list exists.
    Ref result = must_succeed(PyList_New(count));
    const SortedItems sorted(items, order);
    for (Py_ssize_t k = 0; k < count; ++k) {
      PyList_SET_ITEM(result.get(), k, sorted.take(static_cast<std::size_t>(k)).release());
    }
    return result;
  }
  const SortedItems sorted(items, order);
  // Every item is held before the first store, so none is lost when slots
  // are overwritten in a new order, and no store frees an object, so no
  // finalizer can run between the stores.
  std::vector<Ref> gathered;
  gathered.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) gathered.push_back(sorted.take(k));
  for (Py_ssize_t k = 0; k < count; ++k) {
    // Stores straight into the slot: a subclass's __setitem__ is not called.
    if (PyList_SetItem(items, k, gathered[static_cast<std::size_t>(k)].release()) < 0) {
      return fail(fetch_native_error());
    }
  }
  return Ref::borrow(Py_None);
}

Result<Ref> multikeysort_body(PyObject* items, PyObject* columns_argument,
                              PyObject* inplace_argument) {
  if (!PyList_Check(items)) {
    return fail(wrap_argument_error("items", conversion_type_error(items, TargetKind::List)));
  }
  Result<bool> inplace = read_inplace(inplace_argument);
  if (!inplace) return fail(std::move(inplace.error()));
  if (columns_argument == Py_None) return unsorted_result(items, *inplace);

  ColumnList columns = read_columns(columns_argument);
  filter_columns(columns, collect_dict_keys(items, columns));
  if (columns.empty()) return unsorted_result(items, *inplace);

  Result<std::unique_ptr<CellTable>> table = extract_rows(items, columns);
  if (!table) return fail(std::move(table.error()));
  const SortedRows order = sort_rows(**table, columns);
  // The last moment an interrupt leaves the caller's list as it was.
  answer_signals();
  return assemble_result(items, order.handles(), *inplace);
}

}  // namespace

PyObject* multikeysort_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) noexcept {
  return call_guarded([&]() -> Result<Ref> {
    PyObject* slots[3] = {};
    if (Status bound = bind_fastcall_arguments(multikeysort_signature, args, nargs, kwnames, slots);
        !bound) {
      return fail(std::move(bound.error()));
    }
    return multikeysort_body(slots[0], slots[1], slots[2]);
  });
}

}  // namespace vesk
