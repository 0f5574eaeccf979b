#pragma once
// A run stopped on request: an interrupt, a termination or a hang-up
// signal asks for it, and the run leaves at the next node boundary by the
// same path as a failure, after every finished node is written whole.
//
// The request is a lock-free atomic that a signal handler sets and the
// run only reads: 0 while nothing was asked, else the signal's number.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string>

namespace cokmap {

// The signals that ask for a stop: an interrupt from the terminal, a
// termination (also what a batch system sends at a time limit), a hang-up.
inline constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

using StopRequest = std::atomic<int>;
static_assert(StopRequest::is_always_lock_free, "a signal handler may only set a lock-free atomic");

// The signal number of a pending request, 0 when there is none (also when
// `request` is null: a run that cannot be stopped).
inline int stopRequested(const StopRequest* request) {
  return request == nullptr ? 0 : request->load(std::memory_order_relaxed);
}

class RunInterrupted : public std::exception {
 public:
  // `lastRow` and `lastColumn` name the last node visited before the stop,
  // both 0 when the stop came before the first node.
  explicit RunInterrupted(int signalNumber, int32_t lastRow = 0, int32_t lastColumn = 0)
      : signalNumber_(signalNumber), lastRow_(lastRow), lastColumn_(lastColumn) {}

  int signalNumber() const { return signalNumber_; }
  bool afterANode() const { return lastRow_ > 0; }
  int32_t lastRow() const { return lastRow_; }
  int32_t lastColumn() const { return lastColumn_; }
  const char* what() const noexcept override { return "run interrupted"; }

 private:
  int signalNumber_;
  int32_t lastRow_;
  int32_t lastColumn_;
};

// Throws RunInterrupted, before any node, when a stop is pending.
inline void throwIfStopRequested(const StopRequest* request) {
  if (const int signal = stopRequested(request)) throw RunInterrupted(signal);
}

// "SIGTERM (signal 15)" for the three stop signals, "signal N" otherwise.
std::string signalName(int signalNumber);

// The exact bytes of the message, CR LF line ends included, in the form of
// the error reports: the signal on the first line, where the run stopped
// and what the files hold on the second.
std::string interruptReport(const RunInterrupted& stop);

// 128 + the signal number, as a shell reports a process the signal ended.
inline int exitStatus(const RunInterrupted& stop) { return 128 + stop.signalNumber(); }

}  // namespace cokmap
