// parse(s): a number out of human-formatted text, as int, float or None.
#include <string_view>
#include <utility>

#include "frame/binding.hpp"
#include "frame/call_guarded.hpp"
#include "frame/entry_points.hpp"
#include "numparse/core/convert.hpp"
#include "numparse/core/number_filter.hpp"

namespace vesk {

namespace {

constexpr std::string_view parse_parameters[] = {"s"};
constexpr CallSignature parse_signature{"parse", parse_parameters, 1};

Ref none_object() { return Ref::borrow(Py_None); }

Ref parse_text(std::string_view text) {
  if (text.empty()) return none_object();
  const KeptText kept(text);
  if (kept.empty()) return none_object();
  const ParsedNumber number = convert_number(kept.text(), kept.has_point());
  switch (number.kind) {
    case ParsedNumber::Kind::Int:
      return must_succeed(PyLong_FromLongLong(number.int_value));
    case ParsedNumber::Kind::Float:
      return must_succeed(PyFloat_FromDouble(number.float_value));
    case ParsedNumber::Kind::None:
      break;
  }
  return none_object();
}

}  // namespace

PyObject* parse_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
  return call_guarded([&]() -> Result<Ref> {
    PyObject* slots[1] = {};
    if (Status bound = bind_fastcall_arguments(parse_signature, args, nargs, kwnames, slots); !bound)
      return fail(std::move(bound.error()));
    Result<std::string_view> text = convert_text_argument("s", slots[0]);
    if (!text) return fail(std::move(text.error()));
    return parse_text(*text);
  });
}

}  // namespace vesk
