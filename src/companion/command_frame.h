#pragma once
// The one frame of every companion command, in the manner of GDAL's
// utilities. Each command has four names:
//
//   XOptions parseX(arguments)   the command line; throws UsageError
//   std::string xHelp()          the text of --help
//   runX(const XOptions&, ...)   the job: returns its result or throws a
//                                CommandError (command_error.h); it never
//                                prints an error itself
//   int xMain(arguments, out, err)
//                                this frame around the three
//
// The frame answers --help and --version, prints every error in one form
// and maps it to the exit status; companionMain is the process around it.

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "companion/cli.h"
#include "companion/command_error.h"

namespace cokmap::companion {

// What a command line asks for.
enum class CommandRequest { Run, Help, Version };

// From the --help and --version options: --help wins over --version, and
// either over the job.
CommandRequest requestOf(const ParsedArguments& parsed);

// "<command>: <message>" and the hint to --help, each on its own line.
std::string usageErrorText(std::string_view command, std::string_view message);

struct CommandFrame {
  std::string_view command;  // "cokmap-map": messages and --version name it
  // Reads the command line into the command's options; throws UsageError.
  std::function<CommandRequest()> parse;
  std::function<std::string()> help;  // the text of --help
  // Does the job and prints its result; gives the exit status.
  std::function<int()> run;
};

// Parses, answers --help and --version on `out`, or runs the job. Every
// error goes to `err`: a UsageError as usageErrorText (exitUsage); a
// CommandError as "<command>: <message>" with its status; running out of
// memory and any other failure as "<command>: <what>" with exitFindings.
int runCommandFrame(const CommandFrame& frame, std::ostream& out, std::ostream& err);

// The usual xMain: `parse` gives the command's options (with their
// `request`), `job` runs with them and gives the exit status.
template <class Parse, class Job>
int runInFrame(std::string_view command, std::span<const std::string> arguments, Parse parse,
               std::string (*help)(), Job job, std::ostream& out, std::ostream& err) {
  std::invoke_result_t<Parse, std::span<const std::string>> options;
  const CommandFrame frame{command,
                           [&] {
                             options = parse(arguments);
                             return options.request;
                           },
                           help, [&] { return job(options); }};
  return runCommandFrame(frame, out, err);
}

// A command's xMain.
using CommandMain =
    std::function<int(std::span<const std::string>, std::ostream& out, std::ostream& err)>;
// The xMain of a command that estimates: it runs on `threads` threads.
using ThreadedCommandMain = std::function<int(std::span<const std::string>, int32_t threads,
                                              std::ostream& out, std::ostream& err)>;

// The process: SIGPIPE ignored (a closed pipe is a write failure to report,
// not a signal to die of), the arguments after the program name, standard
// output and error.
int companionMain(int argc, char** argv, const CommandMain& commandMain);
// The same for a command that estimates, with the threads COKMAP_THREADS
// asks for, read as the program reads it (core/thread_setting.h).
int companionMain(int argc, char** argv, const ThreadedCommandMain& commandMain);

}  // namespace cokmap::companion
