// Calls into Python from native work that runs with the interpreter
// released. Each call takes the interpreter for its duration, and every
// reference it makes is dropped before the interpreter is released again.
// A call that raises keeps its error for the entry point and unwinds the
// native work by throwing Interrupted:
//
//   std::optional<NativeError> error;
//   try {
//     InterpreterReleased released;
//     PythonCalls python(released, error);
//     ... native work calling python.read(...) ...
//   } catch (const PythonCalls::Interrupted&) {
//     return fail(std::move(*error));
//   }
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "frame/native_error.hpp"
#include "records/interpreter_released.hpp"
#include "records/python_values.hpp"

namespace vesk::records {

class PythonCalls {
 public:
  struct Interrupted {};

  PythonCalls(InterpreterReleased& released, std::optional<NativeError>& error) noexcept
      : released_(released), error_(error) {}

  // Runs `body` holding the interpreter. Whatever it returns must own no
  // interpreter reference.
  template <class Body>
  decltype(auto) holding(Body&& body) {
    return released_.holding(std::forward<Body>(body));
  }

  // The answer of a call made holding the interpreter; a null answer (the
  // call raised) takes the pending error and throws Interrupted.
  Ref checked(Ref answer) {
    if (!answer) {
      error_.emplace(fetch_native_error());
      throw Interrupted{};
    }
    return answer;
  }

  // The answer of a reading rule for one text.
  Reading read(PyObject* reader, std::string_view text) {
    return holding([&] {
      const Ref argument = text_object(text);
      const Ref answer = checked(Ref::steal(PyObject_CallOneArg(reader, argument.get())));
      return reading_of(answer.get());
    });
  }

 private:
  InterpreterReleased& released_;
  std::optional<NativeError>& error_;
};

}  // namespace vesk::records
