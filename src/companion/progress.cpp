/*
 * Prints a percentage line mark by mark. update() turns the fraction done into a mark from 0 to 40
 * and prints those after printed_; finish() prints the rest and ends the line, after which both do
 * nothing.
 */
#include "companion/progress.h"

#include <iostream>

#include <unistd.h>

namespace cokmap::companion {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgressLine::ProgressLine(std::ostream& out, bool enabled) : out_(&out), enabled_(enabled) {}

ProgressLine ProgressLine::forStandardError(bool quiet) {
  return ProgressLine(std::cerr, !quiet && standardErrorIsTerminal());
}

void ProgressLine::update(int64_t done, int64_t total) {
  if (!enabled_ || finished_) return;
  // Marks every 2.5 %: a number at each multiple of 10 %, a dot between.
  const int reached = total <= 0 ? 40
                                 : static_cast<int>((done < 0       ? 0
                                                     : done > total ? total
                                                                    : done) *
                                                    40 / total);
  // With 30 of 100 done, reached is 12, so a first call prints marks 0 to 12: "0...10...20...30".
  for (int mark = printed_ + 1; mark <= reached; ++mark) {
    if (mark % 4 == 0) {
      *out_ << mark / 4 * 10;
    } else {
      *out_ << '.';
    }
  }
  if (reached > printed_) {
    printed_ = reached;
    out_->flush();
  }
}

void ProgressLine::finish() {
  if (!enabled_ || finished_) return;
  // One of one is mark 40, so the line reaches 100 whatever was reported before.
  update(1, 1);
  *out_ << " - done.\n";
  out_->flush();
  finished_ = true;
}

}  // namespace cokmap::companion
