// A minimal unit-test harness for the pure C++ cores: no dependencies, one
// executable per test file, registered with CTest.
//
//   TEST_CASE(name) { CHECK(a == b); CHECK_EQ(a, b); }
//   int main() { return check::run_all(); }
#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace check {

// A registered test: its name, printed when it fails, and its body, run by run_all in the order of
// registration.
struct Case {
  const char* name;
  std::function<void()> body;
};

// A function-local static, made on first call, so Register objects built during static
// initialisation can add to it whatever the order of those initialisers.
inline std::vector<Case>& registry() {
  static std::vector<Case> cases;
  return cases;
}

// Failed checks across all cases; run_all counts a case as failed when this number moved while it
// ran.
inline int& failures() {
  static int count = 0;
  return count;
}

struct Register {
  Register(const char* name, std::function<void()> body) {
    registry().push_back({name, std::move(body)});
  }
};

// Every failing check and every escaped exception ends here, so the count and the message always
// go together.
inline void report(const char* file, int line, const std::string& what) {
  ++failures();
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
}

// Both values must be printable with <<, since the message shows them side by side.
template <class A, class B>
void check_eq(const A& a, const B& b, const char* text, const char* file, int line) {
  if (!(a == b)) {
    std::ostringstream out;
    out << text << " (" << a << " vs " << b << ")";
    report(file, line, out.str());
  }
}

// A throwing case is reported and counted, and the run goes on with the next case; the exit status
// is 1 when any case failed.
inline int run_all() {
  int failed_cases = 0;
  for (const Case& c : registry()) {
    const int before = failures();
    try {
      c.body();
    } catch (const std::exception& e) {
      report(__FILE__, __LINE__, std::string(c.name) + " threw " + e.what());
    } catch (...) {
      report(__FILE__, __LINE__, std::string(c.name) + " threw a non-standard exception");
    }
    if (failures() != before) {
      ++failed_cases;
      std::fprintf(stderr, "FAILED %s\n", c.name);
    }
  }
  const int total = static_cast<int>(registry().size());
  std::printf("%d passed, %d failed\n", total - failed_cases, failed_cases);
  return failed_cases == 0 ? 0 : 1;
}

}  // namespace check

#define CHECK_CONCAT_INNER(a, b) a##b
#define CHECK_CONCAT(a, b) CHECK_CONCAT_INNER(a, b)
// The macro declares a static function named after the line, registers it, and the braces that
// follow become its definition: two TEST_CASEs on one line would clash.
#define TEST_CASE(name)                                                                  \
  static void CHECK_CONCAT(check_case_, __LINE__)();                                    \
  static const ::check::Register CHECK_CONCAT(check_register_, __LINE__)(               \
      name, &CHECK_CONCAT(check_case_, __LINE__));                                      \
  static void CHECK_CONCAT(check_case_, __LINE__)()
#define CHECK(expr) \
  ((expr) ? (void)0 : ::check::report(__FILE__, __LINE__, #expr))
#define CHECK_EQ(a, b) ::check::check_eq((a), (b), #a " == " #b, __FILE__, __LINE__)
