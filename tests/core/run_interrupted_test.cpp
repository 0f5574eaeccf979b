// The message of a run stopped by a signal, and its exit status.

#include "core/run_interrupted.h"

#include <gtest/gtest.h>

#include <csignal>

namespace cokmap {
namespace {

TEST(RunInterrupted, MessageNamesTheSignalAndTheLastNode) {
  struct Case {
    RunInterrupted stop;
    const char* message;
    int status;
  };
  // The status is 128 plus the signal's number, so SIGTERM, 15, gives 143. A stop built from the
  // signal alone means that no node was finished; otherwise the row comes before the column. A
  // signal without a name in the report, here SIGUSR2, is given by its number.
  const Case cases[] = {
      {RunInterrupted(SIGINT),
       "\r\nrun interrupted by SIGINT (signal 2)\r\n"
       "- stopped before the first node: no node was written\r\n",
       130},
      {RunInterrupted(SIGTERM, 12, 40),
       "\r\nrun interrupted by SIGTERM (signal 15)\r\n"
       "- stopped after the node in row 12, column 40: the result files and the console hold every "
       "node up to it\r\n",
       143},
      {RunInterrupted(SIGHUP, 1, 1),
       "\r\nrun interrupted by SIGHUP (signal 1)\r\n"
       "- stopped after the node in row 1, column 1: the result files and the console hold every "
       "node up to it\r\n",
       129},
      {RunInterrupted(SIGUSR2),
       "\r\nrun interrupted by signal 12\r\n"
       "- stopped before the first node: no node was written\r\n",
       140},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interruptReport(c.stop), c.message);
    EXPECT_EQ(exitStatus(c.stop), c.status);
  }
}

TEST(RunInterrupted, OnlyAPendingRequestStops) {
  // A null pointer means that nobody can ask for a stop, and 0 that nobody has; neither throws.
  EXPECT_NO_THROW(throwIfStopRequested(nullptr));
  StopRequest request{0};
  EXPECT_NO_THROW(throwIfStopRequested(&request));
  request = SIGTERM;
  // Reading the request does not clear it, as the throw on the next line still needs it.
  EXPECT_EQ(stopRequested(&request), SIGTERM);
  EXPECT_THROW(throwIfStopRequested(&request), RunInterrupted);
}

}  // namespace
}  // namespace cokmap
