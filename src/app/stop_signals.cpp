#include "app/stop_signals.h"

#include <csignal>

namespace cokmap {
namespace {

// A handler can reach nothing but static storage: the request lives here,
// is set only by the handler and is handed to the run as a read-only
// pointer, so the run's own state stays explicit.
StopRequest stopRequest{0};

void onStopSignal(int signal) {
  int none = 0;
  if (stopRequest.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return;
  // A second signal: the stop under way is not waited for. The signal is
  // blocked while its handler runs, so the raised one is delivered with the
  // default action as soon as the handler returns.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
}

}  // namespace

const StopRequest& installStopSignals() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // Calls the signal comes in are restarted: a read that waits for input
    // waits in a way that a stop signal always ends (DescriptorSource).
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second stop signal waits until the first
    // has been recorded.
    for (const int signal : stopSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : stopSignals) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
  return stopRequest;
}

}  // namespace cokmap
