#include "core/fault_trap.h"

#include <csignal>

#include "core/run_error.h"

namespace cokmap {
namespace {

// Runs on the faulting instruction's stack; with -fnon-call-exceptions the
// exception unwinds from that instruction into the run's exit path. The
// handler is entered with the default floating-point environment (traps
// masked), which the thread keeps until the next FaultTrapScope.
void onFloatingPointTrap(int, siginfo_t* info, void*) {
  switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV: throw FloatingPointFault(FaultKind::DivideByZero);
    case FPE_FLTOVF: throw FloatingPointFault(FaultKind::Overflow);
    default: throw FloatingPointFault(FaultKind::Invalid);
  }
}

}  // namespace

void installFaultHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = onFloatingPointTrap;
    // SA_NODEFER: the handler is left by an exception, not by a return, so
    // SIGFPE must not stay blocked afterwards.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
    return true;
  }();
  (void)installed;
}

FaultTrapScope::FaultTrapScope() : previous_(fegetexcept()) {
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(trappedExceptions);
}

FaultTrapScope::~FaultTrapScope() {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(previous_);
}

}  // namespace cokmap
