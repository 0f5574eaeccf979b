#pragma once
// The run, from naming the input deck to the stop message, and its one exit
// path: every failure (an input or output error, a floating-point fault)
// ends here, after the buffered records are written out, with its report on
// standard error and its exit status.

#include <cstdint>
#include <span>
#include <string>

#include "app/run_phases.h"
#include "textio/byte_stream.h"

namespace cokmap {

struct StandardStreams {
  ByteSource& input;
  ByteSink& output;
  ByteSink& error;
};

// Runs the whole program in the current directory; returns the exit
// status: 0 after a completed run (or after printing what --help or
// --version asks for, see usage.h), 1 after an input or output failure,
// 129, 131 or 132 after a floating-point fault, 128 + the signal number
// after a stop request (settings.grid.stopRequest). `arguments` are the
// command-line arguments after the program name; `settings` as for runPhases
// (app/run_phases.h). The caller owns the floating-point trap mode (see
// FaultTrapScope).
int runProgram(std::span<const std::string> arguments, StandardStreams streams,
               const RunSettings& settings = {});

}  // namespace cokmap
