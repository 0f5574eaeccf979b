/*
 * Words the message for a run stopped by a signal: signalName gives the signal's text and
 * interruptReport adds where the run stopped.
 */
#include "core/run_interrupted.h"

#include <csignal>

namespace cokmap {

std::string signalName(int signalNumber) {
  const std::string number = "signal " + std::to_string(signalNumber);
  switch (signalNumber) {
    case SIGINT: return "SIGINT (" + number + ")";
    case SIGTERM: return "SIGTERM (" + number + ")";
    case SIGHUP: return "SIGHUP (" + number + ")";
    default: return number;
  }
}

std::string interruptReport(const RunInterrupted& stop) {
  std::string report = "\r\nrun interrupted by " + signalName(stop.signalNumber()) + "\r\n- ";
  // Row 0 means no node was finished, so the row and column are left out; a stop at row 3, column
  // 7 names both.
  if (!stop.afterANode()) return report + "stopped before the first node: no node was written\r\n";
  return report + "stopped after the node in row " + std::to_string(stop.lastRow()) + ", column " +
         std::to_string(stop.lastColumn()) +
         ": the result files and the console hold every node up to it\r\n";
}

}  // namespace cokmap
