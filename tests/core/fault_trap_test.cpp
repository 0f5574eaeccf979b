// Floating-point faults come out as FloatingPointFault exceptions at the
// first fault check after the faulting operation, with the report and
// status of the first fault's kind, and on the thread that raised it only.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/fault_trap.h"
#include "core/real32.h"
#include "core/run_error.h"

using namespace cokmap;

namespace {

// Opaque to the optimiser, so the operations happen at run time.
__attribute__((noinline)) double quotient(double a, double b) { return a / b; }
__attribute__((noinline)) float stored(double a) { return f32(a); }
// Divided at run time, whatever the optimiser knows of the operands, and by
// the processor: the sanitizer would stop the division before it traps.
__attribute__((no_sanitize("integer-divide-by-zero"))) int integerQuotient(int a, int b) {
  volatile int dividend = a;
  volatile int divisor = b;
  return dividend / divisor;
}

TEST(FaultTrap, EachTrappedOperationThrowsItsKind) {
  installFaultHandler();
  struct Case {
    const char* label;
    double (*operation)();
    FaultKind kind;
    const char* report;
    int status;
  };
  const Case cases[] = {
      {"0/0", [] { return quotient(0, 0); }, FaultKind::Invalid,
       "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n", 129},
      {"1/0", [] { return quotient(1, 0); }, FaultKind::DivideByZero,
       "\r\nrun-time error M6103: MATH\r\n- floating-point error: divide by 0\r\n", 131},
      {"store beyond the float range", [] { return double(stored(1e39)); }, FaultKind::Overflow,
       "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n", 132},
  };
  for (const Case& c : cases) {
    FaultTrapScope traps;
    try {
      volatile double result = c.operation();
      (void)result;
      throwIfFaulted();
      ADD_FAILURE() << c.label << " did not trap";
    } catch (const FloatingPointFault& fault) {
      EXPECT_EQ(fault.kind(), c.kind) << c.label;
      EXPECT_EQ(faultReport(fault), c.report) << c.label;
      EXPECT_EQ(exitStatus(fault), c.status) << c.label;
    }
  }
}

// The operations after the first fault run masked: a division by zero whose
// infinity later meets a zero is a division by zero, not an invalid
// operation; and a check finds the fault once.
TEST(FaultTrap, TheFirstFaultIsTheOneReported) {
  installFaultHandler();
  FaultTrapScope traps;
  volatile double infinity = quotient(1, 0);
  volatile double nan = quotient(infinity - infinity, 1);
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_EQ(takeFault(), FaultKind::DivideByZero);
  EXPECT_EQ(takeFault(), std::nullopt);
  EXPECT_NO_THROW(throwIfFaulted());
}

// A fault on another thread with traps on is that thread's own.
TEST(FaultTrap, EachThreadHasItsOwnFault) {
  installFaultHandler();
  FaultTrapScope traps;
  std::optional<FaultKind> other;
  std::thread([&other] {
    FaultTrapScope otherTraps;
    volatile double q = quotient(0, 0);
    (void)q;
    other = takeFault();
  }).join();
  EXPECT_EQ(other, FaultKind::Invalid);
  EXPECT_EQ(takeFault(), std::nullopt);
}

// An integer division by zero cannot go on masked: SIGFPE goes back to the
// handler it had before (the default kills the process; a sanitizer's
// reports and exits), instead of trapping over and over.
TEST(FaultTrap, IntegerDivisionByZeroEndsTheProcess) {
  installFaultHandler();
  const auto ended = [](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  EXPECT_EXIT(
      {
        FaultTrapScope traps;
        volatile int zero = 0;
        volatile int quotient = integerQuotient(1, zero);
        (void)quotient;
        std::exit(0);
      },
      ended, "");
}

TEST(FaultTrap, UnderflowAndMaskedThreadsDoNotTrap) {
  installFaultHandler();
  {
    FaultTrapScope traps;
    EXPECT_EQ(stored(1e-50), 0.0f);
    EXPECT_GT(stored(1e-40), 0.0f);  // a denormal
    EXPECT_EQ(takeFault(), std::nullopt);
  }
  // Outside a scope the flags record what happened instead.
  clearFaultFlags();
  volatile double q = quotient(1, 0);
  (void)q;
  EXPECT_TRUE(faultFlagsRaised());
  clearFaultFlags();
}

}  // namespace
