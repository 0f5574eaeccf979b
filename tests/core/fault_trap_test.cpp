// Floating-point faults come out as FloatingPointFault exceptions from the
// faulting operation, with the report and status of their kind.

#include <gtest/gtest.h>

#include <cfloat>

#include "core/fault_trap.h"
#include "core/real32.h"
#include "core/run_error.h"

using namespace cokmap;

namespace {

// Opaque to the optimiser, so the operations happen at run time.
__attribute__((noinline)) double quotient(double a, double b) { return a / b; }
__attribute__((noinline)) float stored(double a) { return f32(a); }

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
      ADD_FAILURE() << c.label << " did not trap";
    } catch (const FloatingPointFault& fault) {
      EXPECT_EQ(fault.kind(), c.kind) << c.label;
      EXPECT_EQ(faultReport(fault), c.report) << c.label;
      EXPECT_EQ(exitStatus(fault), c.status) << c.label;
    }
  }
}

TEST(FaultTrap, UnderflowAndMaskedThreadsDoNotTrap) {
  installFaultHandler();
  {
    FaultTrapScope traps;
    EXPECT_EQ(stored(1e-50), 0.0f);
    EXPECT_GT(stored(1e-40), 0.0f);  // a denormal
  }
  // Outside a scope the flags record what happened instead.
  clearFaultFlags();
  volatile double q = quotient(1, 0);
  (void)q;
  EXPECT_TRUE(faultFlagsRaised());
  clearFaultFlags();
}

}  // namespace
