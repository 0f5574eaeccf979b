#pragma once
// Shared fixtures of the estimation command's tests: the command run in
// process, with its options struct or its command line.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "companion/command_error.h"
#include "estimate/estimate_command.h"

namespace cokmap::estimate::testing {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;  // the summary line
  std::string err;  // the error and the notes
};

// runEstimate with `options`, an error as its exit status and message.
inline Outcome estimateWith(const EstimateOptions& options) {
  Outcome outcome;
  std::ostringstream notes;
  try {
    outcome.out = runEstimate(options, notes).line;
    outcome.status = 0;
  } catch (const companion::CommandError& error) {
    outcome.status = error.status();
    outcome.err = error.what();
  }
  outcome.err += notes.str();
  return outcome;
}

// The whole command with `arguments`, as a process runs it.
inline Outcome estimateCommand(const std::vector<std::string>& arguments, int32_t threads = 1) {
  std::ostringstream out, err;
  Outcome outcome;
  outcome.status = estimateMain(arguments, threads, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// The options of a quiet run of `deck` without the check, into `output`.
inline EstimateOptions quietOptions(const fs::path& deck, const fs::path& output) {
  EstimateOptions options;
  options.deck = deck.string();
  options.output = output;
  options.check = false;
  options.quiet = true;
  return options;
}

inline fs::path testDeck(const std::string& relative) {
  return fs::path(COKMAP_TEST_DATA) / relative;
}

}  // namespace cokmap::estimate::testing
