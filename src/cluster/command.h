#pragma once
// Running another command (sbatch, squeue, scancel) and collecting what it
// prints.

#include <string>
#include <vector>

namespace cokmap::cluster {

struct CommandResult {
  int status = -1;     // exit status, 128 + signal, or 127 when it could not run
  std::string output;  // standard output
  std::string error;   // standard error
};

// Runs `arguments` (the first is looked up on the PATH) with standard input
// from /dev/null and waits for it.
CommandResult runAndCollect(const std::vector<std::string>& arguments);

// The text as one shell word, in single quotes where needed.
std::string shellQuoted(const std::string& text);

}  // namespace cokmap::cluster
