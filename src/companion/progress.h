#pragma once
// The progress line of a long job, in the style GDAL's utilities use:
// "0...10...20...30...40...50...60...70...80...90...100 - done." on
// standard error, written only when standard error is a terminal (a log
// file or a batch system's output gets no dots), and never when --quiet.

#include <cstdint>
#include <ostream>

namespace cokmap::companion {

// True when standard error is a terminal.
bool standardErrorIsTerminal();

class ProgressLine {
 public:
  // Writes to `out` if `enabled`; a disabled line writes nothing at all.
  ProgressLine(std::ostream& out, bool enabled);
  // For a command: standard error, enabled when it is a terminal and not quiet.
  static ProgressLine forStandardError(bool quiet);

  // Reports that `done` of `total` units are finished; prints the marks
  // passed since the last call. Calls with a smaller fraction are ignored.
  void update(int64_t done, int64_t total);
  // Prints the remaining marks and " - done.\n" (once).
  void finish();

  bool enabled() const { return enabled_; }

 private:
  std::ostream* out_;
  bool enabled_;
  int printed_ = -1;  // the last mark printed, in steps of 2.5 %: -1 none, 40 = 100 %
  bool finished_ = false;
};

}  // namespace cokmap::companion
