#pragma once
// Trapping of floating-point faults.
//
// Real arithmetic runs with invalid-operation, division-by-zero and overflow
// traps enabled. The process's SIGFPE handler notes the first trapped
// operation of the thread and masks the thread's traps, so that operation
// and the ones after it finish with their default results (a NaN or an
// infinity) and trap no more. The fault leaves by a FloatingPointFault at
// the next fault check (throwIfFaulted): before each record is written,
// after each value read, after each node and each phase. Nothing that comes
// after the faulting operation is seen outside, so a run stops exactly as if
// the operation itself had thrown, with no exception from a signal handler
// (which only some compilers can unwind). Underflow is not trapped: it gives
// zero or a denormal.

#include <xmmintrin.h>

#include <cfenv>
#include <csignal>
#include <optional>

#include "core/run_error.h"

namespace cokmap {

// The three trapped exceptions, as <cfenv> flags.
inline constexpr int trappedExceptions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Installs the SIGFPE handler once for the process (idempotent).
void installFaultHandler();

// Enables the traps for the calling thread while it lives, and restores the
// thread's previous trap mask afterwards. Clears pending flags and a fault
// noted before, so an earlier exception does not count.
class FaultTrapScope {
 public:
  FaultTrapScope();
  ~FaultTrapScope();
  FaultTrapScope(const FaultTrapScope&) = delete;
  FaultTrapScope& operator=(const FaultTrapScope&) = delete;

 private:
  int previous_;
};

// The first fault trapped on this thread since the last check, which it
// forgets; the thread's traps stay masked until the next FaultTrapScope.
std::optional<FaultKind> takeFault();

namespace detail {
// The first fault of this thread, as its FaultKind value; 0 for none. Only
// the handler sets it; read here so that the check before every record is
// one load where no fault was trapped.
extern constinit thread_local volatile std::sig_atomic_t trappedFault;
[[noreturn]] void throwTrappedFault();
}  // namespace detail

// Throws the fault trapped on this thread, if there is one (see takeFault).
inline void throwIfFaulted() {
  if (detail::trappedFault != 0) [[unlikely]]
    detail::throwTrappedFault();
}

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

// Arithmetic done ahead of its turn, all of it in SSE (every float and
// double operation on x86-64, the library's exp and sqrt included; nothing
// in x87): while the scope lives no trap fires and the SSE flags start
// clear, raised() tells whether it raised a trapped exception, and at its
// end the SSE control and flags are those from before. It saves and
// restores one register, where UncheckedArithmetic saves the whole x87
// environment too, a slow microcoded pair.
class AheadArithmetic {
 public:
  AheadArithmetic() : saved_(_mm_getcsr()) { _mm_setcsr((saved_ | sseMasks) & ~sseFlags); }
  ~AheadArithmetic() { _mm_setcsr(saved_); }
  AheadArithmetic(const AheadArithmetic&) = delete;
  AheadArithmetic& operator=(const AheadArithmetic&) = delete;
  // The SSE flags have the <cfenv> flags' bits on x86-64.
  bool raised() const { return (_mm_getcsr() & unsigned(trappedExceptions)) != 0; }

 private:
  static constexpr unsigned sseMasks = 0x1f80;  // MXCSR bits 7 to 12
  static constexpr unsigned sseFlags = 0x3f;    // MXCSR bits 0 to 5
  unsigned saved_;
};

// For code that runs with traps masked (worker threads): the trapped
// exceptions raised since the flags were last cleared.
inline void clearFaultFlags() { std::feclearexcept(trappedExceptions); }
inline bool faultFlagsRaised() { return std::fetestexcept(trappedExceptions) != 0; }

}  // namespace cokmap
