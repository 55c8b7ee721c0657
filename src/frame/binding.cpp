/*
 * Binds fastcall arguments to a CallSignature's slots and builds the TypeErrors for bad calls and
 * bad argument types. bind_any_arguments first copies the positional arguments, then places each
 * keyword through find_parameter, and last reports required parameters still unfilled.
 * find_parameter interns the parameter names into the signature's shared array the first time a
 * keyword is looked up. conversion_type_error, wrap_argument_error and convert_any_text_argument
 * build the "argument 'x': ..." messages for a value of the wrong type.
 */
#include "frame/binding.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/interned.hpp"
#include "frame/text.hpp"

namespace vesk {

namespace {

std::string full_function_name(const CallSignature& signature) {
  return std::string(signature.function_name) + "()";
}

// The comma appears only with more than two names. {a, b} gives "'a' and 'b'", and {a, b, c} gives
// "'a', 'b', and 'c'".
std::string format_parameter_list(std::span<const std::string_view> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) text += ",";
      text += i + 1 == names.size() ? " and " : " ";
    }
    text += "'";
    text += names[i];
    text += "'";
  }
  return text;
}

std::string_view display_word(TargetKind kind) {
  // Indexed by the kind's numeric value, so only the first three TargetKind values may be passed
  // here.
  constexpr std::string_view words[] = {"PyString", "PyList", "PyBool"};
  return words[static_cast<std::size_t>(kind)];
}

NativeError binding_error(std::string message) {
  return NativeError::with_message(PyExc_TypeError, std::move(message));
}

NativeError too_many_positional(const CallSignature& signature, Py_ssize_t given) {
  const std::size_t count = signature.parameter_names.size();
  std::string message = full_function_name(signature) + " takes ";
  // With 3 parameters, 2 required and 4 given, the message is "multikeysort() takes from 2 to 3
  // positional arguments but 4 were given".
  if (signature.required_count == count) {
    message += std::to_string(count);
  } else {
    message += "from " + std::to_string(signature.required_count) + " to " + std::to_string(count);
  }
  message += " positional arguments but " + std::to_string(given) +
             (given == 1 ? " was" : " were") + " given";
  return binding_error(std::move(message));
}

// The parameter a keyword names, or the count of parameters for none: by
// identity with the interned names first, then by text.
std::size_t find_parameter(const CallSignature& signature, PyObject* name) {
  const std::span<PyObject*> objects = signature.interned_names;
  // Slot 0 still null means the array was never filled, so every name is interned at once. The
  // references stay in the signature's array for later calls.
  if (objects[0] == nullptr) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      PyObject* made = make_str(signature.parameter_names[i]).release();
      PyUnicode_InternInPlace(&made);
      objects[i] = made;
    }
  }
  // A pointer match is the fast path for keywords that are already interned. Otherwise the names
  // are compared as text. A keyword with no UTF-8 form counts as unknown.
  const auto same = std::ranges::find(objects, name);
  if (same != objects.end()) return static_cast<std::size_t>(same - objects.begin());
  const std::optional<std::string_view> text = utf8_text(name);
  if (!text) return objects.size();
  // A name not found makes find return end, which yields parameter_names.size(), the same "none"
  // value as above.
  return static_cast<std::size_t>(std::ranges::find(signature.parameter_names, *text) -
                                  signature.parameter_names.begin());
}

}  // namespace

Status detail::bind_any_arguments(const CallSignature& signature, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames, const ArgumentSlots& slots) {
  const std::size_t count = signature.parameter_names.size();
  if (static_cast<std::size_t>(nargs) > count) return fail(too_many_positional(signature, nargs));
  // The slots must be at least count long and start null. Because positional arguments are placed
  // first, a keyword that repeats one of them is caught as a duplicate.
  std::copy_n(args, nargs, slots.begin());

  if (kwnames != nullptr) {
    const Py_ssize_t keyword_count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keyword_count; ++i) {
      PyObject* name = PyTuple_GET_ITEM(kwnames, i);
      const std::size_t found = find_parameter(signature, name);
      if (found == count) {
        return fail(binding_error(full_function_name(signature) +
                                  " got an unexpected keyword argument '" + display_object(name) +
                                  "'"));
      }
      PyObject*& slot = slots[found];
      if (slot != nullptr) {
        return fail(binding_error(full_function_name(signature) +
                                  " got multiple values for argument '" +
                                  std::string(signature.parameter_names[found]) + "'"));
      }
      // In a fastcall, the keyword values follow the nargs positional ones in args, in kwnames
      // order.
      slot = args[nargs + i];
    }
  }

  // When positional arguments already cover every required parameter, none can be missing, so the
  // scan is skipped.
  if (static_cast<std::size_t>(nargs) < signature.required_count) {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < signature.required_count; ++i) {
      if (slots[i] == nullptr) missing.push_back(signature.parameter_names[i]);
    }
    if (!missing.empty()) {
      return fail(binding_error(full_function_name(signature) + " missing " +
                                std::to_string(missing.size()) + " required positional " +
                                (missing.size() == 1 ? "argument" : "arguments") + ": " +
                                format_parameter_list(missing)));
    }
  }
  return {};
}

NativeError conversion_type_error(PyObject* object, TargetKind target) {
  std::string type_name = "<failed to extract type name>";
  // If the qualname lookup fails, its error is discarded. If it isn't text, the placeholder name
  // stays.
  if (Ref qualname = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(object)),
                                                 interned(InternedName::Qualname)))) {
    if (std::optional<std::string_view> text = utf8_text(qualname.get())) {
      type_name = std::string(*text);
    }
  } else {
    discard_native_error();
  }
  return NativeError::with_message(PyExc_TypeError, "'" + type_name +
                                                        "' object cannot be converted to '" +
                                                        std::string(display_word(target)) + "'");
}

NativeError wrap_argument_error(std::string_view parameter_name, NativeError error) {
  NativeError::Raised& original = error.normalize();
  // Only TypeErrors are relabelled; any other error is returned unchanged. For example, "'int'
  // object cannot be converted to 'PyList'" becomes "argument 'items': 'int' object cannot be
  // converted to 'PyList'".
  if (original.type.get() != PyExc_TypeError) return error;
  NativeError wrapped =
      NativeError::with_message(PyExc_TypeError, "argument '" + std::string(parameter_name) +
                                                     "': " + display_object(original.value.get()));
  NativeError::Raised& replacement = wrapped.normalize();
  // The new error carries the original's cause, not the original itself.
  PyObject* cause = PyException_GetCause(original.value.get());
  PyException_SetCause(replacement.value.get(), cause);
  return wrapped;
}

Result<std::string_view> detail::convert_any_text_argument(std::string_view parameter_name,
                                                           PyObject* object) {
  if (!PyUnicode_Check(object)) {
    return fail(
        wrap_argument_error(parameter_name, conversion_type_error(object, TargetKind::Text)));
  }
  Py_ssize_t size = 0;
  // The view points into the UTF-8 buffer cached in the str itself, so it stays valid only while
  // the object lives.
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return fail(wrap_argument_error(parameter_name, fetch_native_error()));
  return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace vesk
