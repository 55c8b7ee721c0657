#include "dictsort/extract.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "frame/text.hpp"

namespace vesk {

namespace {

// Rows extracted between two looks at pending signals (Ctrl-C).
constexpr std::size_t signal_check_interval = 4096;
// How far ahead of the item being read its successors are fetched.
constexpr std::size_t lookahead = 8;

Ref make_key(const ColumnSpec& column) { return make_str(column.name); }

// The key used for every exact dict: interned, so that it is the very object
// a dict holds for keys written in source code and lookups match by identity.
Ref make_shared_key(const ColumnSpec& column) {
  PyObject* key = make_key(column).release();
  PyUnicode_InternInPlace(&key);
  return Ref::steal(key);
}

// Looks the column up in an item. For an exact dict no user code can see the
// key object or a KeyError, so the caller's shared key is used and a missing
// key creates no exception; every other item gets a key of its own and the
// ordinary subscription.
Ref look_up(PyObject* item, const ColumnSpec& column, PyObject* shared_key) {
  if (PyDict_CheckExact(item)) {
    PyObject* value = PyDict_GetItemWithError(item, shared_key);
    // The dict may lose the value when user code runs; hold it.
    return Ref::borrow(value);
  }
  Ref key = make_key(column);
  return Ref::steal(PyObject_GetItem(item, key.get()));
}

// The columns by the hash their name has as a str: an open-addressing table
// at most half full, so that a key naming no column costs a probe or two
// however many columns there are. Columns whose names share a hash are
// chained.
class ColumnsByHash {
 public:
  static constexpr std::size_t none = SIZE_MAX;

  explicit ColumnsByHash(const ColumnList& columns)
      : slots_(std::bit_ceil(std::max<std::size_t>(8, 2 * columns.size())), Slot{0, none}),
        next_(columns.size(), none) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Ref name = make_key(columns[c]);
      const Py_hash_t hash = PyUnicode_Type.tp_hash(name.get());
      Slot& slot = slots_[slot_of(hash)];
      if (slot.column == none) {
        slot.hash = hash;
      } else {
        next_[c] = slot.column;
      }
      slot.column = c;
    }
  }

  // The first column whose name has this hash, or none; next() gives the others.
  std::size_t first(Py_hash_t hash) const { return slots_[slot_of(hash)].column; }
  std::size_t next(std::size_t column) const { return next_[column]; }

 private:
  struct Slot {
    Py_hash_t hash;
    std::size_t column;
  };

  // The slot of this hash, or the empty slot where it would go.
  std::size_t slot_of(Py_hash_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots_[at].column != none && slots_[at].hash != hash) at = (at + 1) & mask;
    return at;
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> next_;
};

}  // namespace

KeyCensus collect_dict_keys(PyObject* items, const ColumnList& columns) {
  KeyCensus census(columns.size(), false);
  std::size_t unseen = columns.size();
  // str's own hash function runs no user code, also for a str subclass, and
  // an exact str caches it.
  const ColumnsByHash by_hash(columns);
  // A key without a UTF-8 form makes an exception object; that allocation
  // may start the garbage collector, whose finalizers may change the list or
  // the dict. So the dict is held while its keys are read, and the size of
  // the list is read again for every position.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items) && unseen > 0; ++i) {
    const Ref item = Ref::borrow(PyList_GET_ITEM(items, i));
    if (!PyDict_Check(item.get())) continue;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (unseen > 0 && PyDict_Next(item.get(), &position, &key, &value)) {
      if (!PyUnicode_Check(key)) continue;
      std::size_t c = by_hash.first(PyUnicode_Type.tp_hash(key));
      if (c == ColumnsByHash::none) continue;
      // Reading the UTF-8 form may allocate and so run finalizers: hold the key.
      const Ref held = Ref::borrow(key);
      const std::optional<std::string_view> text = utf8_text(held.get());
      if (!text) continue;
      for (; c != ColumnsByHash::none; c = by_hash.next(c)) {
        if (!census[c] && columns[c].name == *text) {
          census[c] = true;
          --unseen;
        }
      }
    }
  }
  return census;
}

void filter_columns(ColumnList& columns, const KeyCensus& census) {
  std::size_t kept = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!census[c]) continue;
    if (kept != c) columns[kept] = std::move(columns[c]);
    ++kept;
  }
  columns.resize(kept);
}

bool ExactNumberTypes::holds(PyObject* object) {
  if (!resolved_) {
    resolved_ = true;
    decimal_ = type_in_loaded_module("decimal", "Decimal");
    fraction_ = type_in_loaded_module("fractions", "Fraction");
  }
  const auto is_instance = [object](const Ref& type) {
    return type && PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type.get()));
  };
  return is_instance(decimal_) || is_instance(fraction_);
}

// The type `name` of a module that is already imported; values of a module
// nobody imported cannot exist, so nothing is imported here.
Ref ExactNumberTypes::type_in_loaded_module(const char* module_name, const char* name) {
  const Ref module_key = make_str(module_name);
  Ref module = Ref::steal(PyImport_GetModule(module_key.get()));
  if (!module) {
    swallow_ordinary_error();
    return {};
  }
  Ref type = Ref::steal(PyObject_GetAttrString(module.get(), name));
  if (!type) swallow_ordinary_error();
  if (!type || !PyType_Check(type.get())) return {};
  return type;
}

namespace {

// The integer an object stands for: an int itself, or what its __index__
// gives. Nothing (with no error pending) when it has none.
Ref integer_of(PyObject* object) {
  if (PyLong_Check(object)) return Ref::borrow(object);
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  if (number == nullptr || number->nb_index == nullptr) return {};
  Ref integer = Ref::steal(PyNumber_Index(object));
  if (!integer) swallow_ordinary_error();
  return integer;
}

}  // namespace

void classify_value(Ref value, CellTable& table, ExactNumberTypes& exact_types) {
  if (!value) {
    swallow_ordinary_error();
    return table.append_none();
  }
  PyObject* object = value.get();
  if (object == Py_None) return table.append_none();
  // Exact floats and strs would fail the integer conversion without running
  // any user code; skip straight to the step that takes them.
  if (PyFloat_CheckExact(object)) return table.append_float(PyFloat_AS_DOUBLE(object));
  if (!PyUnicode_CheckExact(object)) {
    if (Ref integer = integer_of(object)) {
      int overflow = 0;
      const long long small = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
      if (overflow == 0) return table.append_int(small);
      // Beyond 64 bits: its double orders it, its value settles ties; an
      // integer too large for a double goes on to the next steps.
      const double rounded = PyLong_AsDouble(integer.get());
      if (rounded != -1.0 || PyErr_Occurred() == nullptr) {
        return table.append_exact(rounded, std::move(integer));
      }
      swallow_ordinary_error();
    }
    if (PyFloat_CheckExact(object)) return table.append_float(PyFloat_AS_DOUBLE(object));
    const double real = PyFloat_AsDouble(object);
    if (real != -1.0 || PyErr_Occurred() == nullptr) {
      if (exact_types.holds(object)) return table.append_exact(real, std::move(value));
      return table.append_float(real);
    }
    swallow_ordinary_error();
  }
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
      swallow_ordinary_error();
    } else if (static_cast<std::size_t>(size) <= SortValue::max_text_size) {
      return table.append_str(std::string_view(data, static_cast<std::size_t>(size)), object);
    }
    // A text too long for a cell stays an object, which orders the same way.
  }
  table.append_object(std::move(value));
}

Result<std::unique_ptr<CellTable>> extract_rows(PyObject* items, const ColumnList& columns) {
  const std::size_t rows = static_cast<std::size_t>(PyList_GET_SIZE(items));
  auto table = std::make_unique<CellTable>(rows, columns.size());
  std::vector<Ref> shared_keys;
  shared_keys.reserve(columns.size());
  for (const ColumnSpec& column : columns) shared_keys.push_back(make_shared_key(column));
  ExactNumberTypes exact_types;

  for (std::size_t i = 0; i < rows; ++i) {
    if (i % signal_check_interval == signal_check_interval - 1) answer_signals();
    // Items are read once each, from wherever they lie in memory: fetch the
    // object and, for a dict, its key table a little ahead, within the size
    // the list has now. (In the loop itself: GCC 12 drops the prefetches of
    // a helper that does nothing else.)
    const auto size = static_cast<std::size_t>(PyList_GET_SIZE(items));
    if (i + 2 * lookahead < size) {
      __builtin_prefetch(PyList_GET_ITEM(items, static_cast<Py_ssize_t>(i + 2 * lookahead)));
    }
    if (i + lookahead < size) {
      PyObject* ahead = PyList_GET_ITEM(items, static_cast<Py_ssize_t>(i + lookahead));
      if (PyDict_CheckExact(ahead)) {
        // The key table's header and, in the next line, its first entries.
        const auto* keys =
            reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(ahead)->ma_keys);
        __builtin_prefetch(keys);
        __builtin_prefetch(keys + 64);
      }
    }
    // User code run by earlier lookups may have shortened the list.
    Ref item = Ref::borrow(PyList_GetItem(items, static_cast<Py_ssize_t>(i)));
    if (!item) return fail(fetch_native_error());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      classify_value(look_up(item.get(), columns[c], shared_keys[c].get()), *table, exact_types);
    }
  }
  return table;
}

}  // namespace vesk
