#pragma once
// The frame of a companion's main: the command line is read, --help and
// --version are answered, a wrong command line is reported the one way the
// companions report it, and otherwise the job runs.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "companion/cli.h"

namespace cokmap::companion {

// What a command line asks for.
enum class CommandRequest { Run, Help, Version };

// From the --help and --version options: --help wins over --version, and
// either over the job.
CommandRequest requestOf(const ParsedArguments& parsed);

// "<command>: <message>" and the hint to --help, each on its own line.
std::string usageErrorText(std::string_view command, std::string_view message);

struct CommandFrame {
  std::string_view command;               // "cokmap-map": messages and --version name it
  std::function<CommandRequest()> parse;  // reads the command line; throws UsageError
  std::function<std::string()> help;      // the text of --help
  std::function<int()> run;               // does the job and gives the exit status
};

// Parses; a UsageError goes to `err` as usageErrorText and gives exitUsage.
// --help and --version print to `out` and give exitSuccess; else the job's
// status. What the job throws passes through: each companion reports its
// own failures.
int runCommandFrame(const CommandFrame& frame, std::ostream& out, std::ostream& err);

}  // namespace cokmap::companion
