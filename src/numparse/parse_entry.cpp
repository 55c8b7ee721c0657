// parse(s): a number out of human-formatted text, as int, float or None.
#include <optional>
#include <string_view>
#include <utility>

#include "frame/binding.hpp"
#include "frame/call_guarded.hpp"
#include "frame/entry_points.hpp"
#include "frame/signal_poll.hpp"
#include "numparse/core/number_text.hpp"

namespace vesk {

namespace {

constexpr std::string_view parse_parameters[] = {"s"};
PyObject* parse_parameter_objects[std::size(parse_parameters)] = {};
constexpr CallSignature parse_signature{"parse", parse_parameters, 1, parse_parameter_objects};

Ref number_object(const ParsedNumber& number) {
  switch (number.kind) {
    case ParsedNumber::Kind::Int:
      return must_succeed(PyLong_FromLongLong(number.int_value));
    case ParsedNumber::Kind::Float:
      return must_succeed(PyFloat_FromDouble(number.float_value));
    case ParsedNumber::Kind::None:
      break;
  }
  return Ref::borrow(Py_None);
}

// A text long enough for the core to ask about interrupts on the way.
[[gnu::noinline]] Result<Ref> parse_long_text(std::string_view text) {
  SignalPoll signals;
  const ParsedNumber number = parse_number_text(text, signals.check);
  if (signals.check.stopped()) {
    if (std::optional<NativeError> error = signals.take_error()) return fail(std::move(*error));
  }
  return number_object(number);
}

Result<Ref> parse_text(std::string_view text) {
  // The core asks only between slices of the check interval: a shorter text
  // is read in one go, with no signal state to set up.
  if (text.size() > InterruptCheck::interval) return parse_long_text(text);
  InterruptCheck never;
  return number_object(parse_number_text(text, never));
}

}  // namespace

PyObject* parse_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  return call_guarded([&]() -> Result<Ref> {
    PyObject* slots[1] = {};
    if (Status bound = bind_fastcall_arguments(parse_signature, args, nargs, kwnames, slots);
        !bound)
      return fail(std::move(bound.error()));
    Result<std::string_view> text = convert_text_argument("s", slots[0]);
    if (!text) return fail(std::move(text.error()));
    return parse_text(*text);
  });
}

}  // namespace vesk
