#pragma once
// Trapping of floating-point faults.
//
// Real arithmetic runs with invalid-operation, division-by-zero and overflow
// traps enabled. The process's SIGFPE handler turns a trap into a
// FloatingPointFault exception thrown from the faulting instruction (the
// code is built with -fnon-call-exceptions for that), so a fault leaves the
// run through the same exit path as every other failure. Underflow is not
// trapped: it gives zero or a denormal.

#include <cfenv>

namespace cokmap {

// The three trapped exceptions, as <cfenv> flags.
inline constexpr int trappedExceptions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Installs the SIGFPE handler once for the process (idempotent).
void installFaultHandler();

// Enables the traps for the calling thread while it lives, and restores the
// thread's previous trap mask afterwards. Clears pending flags first, so an
// earlier masked exception does not fire.
class FaultTrapScope {
 public:
  FaultTrapScope();
  ~FaultTrapScope();
  FaultTrapScope(const FaultTrapScope&) = delete;
  FaultTrapScope& operator=(const FaultTrapScope&) = delete;

 private:
  int previous_;
};

// Arithmetic that is not the program's own, amid the program's: while the
// scope lives no trap fires, and at its end the flags are those from before
// it, so nothing it raised counts as the program's fault.
class UncheckedArithmetic {
 public:
  UncheckedArithmetic() { feholdexcept(&saved_); }
  ~UncheckedArithmetic() { fesetenv(&saved_); }
  UncheckedArithmetic(const UncheckedArithmetic&) = delete;
  UncheckedArithmetic& operator=(const UncheckedArithmetic&) = delete;

 private:
  std::fenv_t saved_;
};

// For code that runs with traps masked (worker threads): the trapped
// exceptions raised since the flags were last cleared.
inline void clearFaultFlags() { std::feclearexcept(trappedExceptions); }
inline bool faultFlagsRaised() { return std::fetestexcept(trappedExceptions) != 0; }

}  // namespace cokmap
