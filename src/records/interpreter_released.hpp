// Lets other Python threads run while native work goes on, and takes the
// interpreter back for the short calls that need it.
#pragma once

#include "frame/python.hpp"

namespace vesk::records {

class InterpreterReleased {
 public:
  InterpreterReleased() noexcept : state_(PyEval_SaveThread()) {}
  InterpreterReleased(const InterpreterReleased&) = delete;
  InterpreterReleased& operator=(const InterpreterReleased&) = delete;
  ~InterpreterReleased() { PyEval_RestoreThread(state_); }

  // Runs `body` holding the interpreter lock; releases it again on the way
  // out, also when `body` throws.
  template <class Body>
  decltype(auto) holding(Body&& body) {
    PyEval_RestoreThread(state_);
    struct ReleaseAgain {
      PyThreadState*& state;
      ~ReleaseAgain() { state = PyEval_SaveThread(); }
    } release_again{state_};
    return body();
  }

 private:
  PyThreadState* state_;
};

}  // namespace vesk::records
