#include "core/fault_trap.h"

#include <ucontext.h>

#include <csignal>

namespace cokmap {

constinit thread_local volatile std::sig_atomic_t detail::trappedFault = 0;

namespace {

using detail::trappedFault;

#if !defined(__x86_64__) || !defined(__linux__)
#error \
    "the SIGFPE handler masks the traps of the interrupted thread through x86-64 Linux's signal context"
#endif

// What SIGFPE did before the handler was installed.
struct sigaction previousAction {};

// Notes the fault and masks every floating-point trap in the interrupted
// thread's saved state (SSE and x87 control words), which the return from
// the handler restores: the faulting instruction runs again, masked, and
// gives its default result. An integer division by zero is no arithmetic
// of reals but an error of the code, which cannot go on: the handler gives
// SIGFPE back to what had it before (by default, the end of the process),
// which meets the division when it runs again.
void onFloatingPointTrap(int, siginfo_t* info, void* context) {
  if (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF) {
    sigaction(SIGFPE, &previousAction, nullptr);
    return;
  }
  if (trappedFault == 0) {
    switch (info->si_code) {
      case FPE_FLTDIV: trappedFault = static_cast<int>(FaultKind::DivideByZero); break;
      case FPE_FLTOVF: trappedFault = static_cast<int>(FaultKind::Overflow); break;
      default: trappedFault = static_cast<int>(FaultKind::Invalid); break;
    }
  }
  auto* state = static_cast<ucontext_t*>(context);
  constexpr unsigned sseMasks = 0x1f80;  // MXCSR bits 7 to 12
  constexpr unsigned x87Masks = 0x3f;    // control word bits 0 to 5
  state->uc_mcontext.fpregs->mxcsr |= sseMasks;
  state->uc_mcontext.fpregs->cwd |= x87Masks;
}

}  // namespace

void installFaultHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = onFloatingPointTrap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previousAction);
    return true;
  }();
  (void)installed;
}

std::optional<FaultKind> takeFault() {
  const int kind = detail::trappedFault;
  if (kind == 0) return std::nullopt;
  detail::trappedFault = 0;
  return static_cast<FaultKind>(kind);
}

void detail::throwTrappedFault() { throw FloatingPointFault(*takeFault()); }

FaultTrapScope::FaultTrapScope() : previous_(fegetexcept()) {
  detail::trappedFault = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(trappedExceptions);
}

FaultTrapScope::~FaultTrapScope() {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(previous_);
}

}  // namespace cokmap
