// cokmap: batch co-kriging of up to five variables on a regular grid.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/row_range.h"
#include "app/run_sequence.h"
#include "app/stop_signals.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "core/thread_setting.h"

namespace {

// A standard stream the program was started without still holds its
// descriptor: otherwise the deck or an output file would be given it, and
// the console report or an error report would land in that file. The
// placeholder refuses the stream's own direction (a read of standard input,
// a write of the others fails), so the run fails as with the closed stream.
void holdClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int placeholder = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardStreams();
  // A closed pipe is a write failure to report, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  cokmap::installFaultHandler();
  const cokmap::StopRequest& stopRequest = cokmap::installStopSignals();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  cokmap::DescriptorSource input(0, "CON", false);
  input.stopOn(&stopRequest);  // a stop at the file-name prompt
  cokmap::DescriptorSink output(1, "CON", false);
  cokmap::DescriptorSink error(2, "ERR", false);
  try {
    cokmap::FaultTrapScope traps;
    cokmap::RunSettings settings;
    settings.grid.threads = cokmap::threadsFromEnvironment();
    settings.grid.stopRequest = &stopRequest;
    if (const char* rows = std::getenv(cokmap::rowRangeVariable)) settings.rowRange = rows;
    return cokmap::runProgram(arguments, {input, output, error}, settings);
  } catch (const cokmap::RunError&) {
    return 1;  // standard error itself failed: nothing left to report on
  }
}
