/*
 * Turns a command's parse, help and job callbacks into one exit status. companionMain gathers the
 * arguments and calls the command's main; runCommandFrame then parses first and lets the result
 * choose between help, version and the job. An exception thrown by a callback is caught there and
 * becomes a message on the error stream plus a status.
 */
#include "companion/command_frame.h"

#include <csignal>
#include <iostream>
#include <new>
#include <vector>

#include "companion/exit_codes.h"
#include "core/thread_setting.h"

namespace cokmap::companion {
namespace {

void printError(std::ostream& err, std::string_view command, std::string_view message) {
  err << command << ": " << message;
  if (!message.ends_with('\n')) err << '\n';
  err.flush();
}

}  // namespace

CommandRequest requestOf(const ParsedArguments& parsed) {
  if (parsed.has("help")) return CommandRequest::Help;
  if (parsed.has("version")) return CommandRequest::Version;
  return CommandRequest::Run;
}

std::string usageErrorText(std::string_view command, std::string_view message) {
  std::string text(command);
  text += ": ";
  text += message;
  text += "\nTry '";
  text += command;
  text += " --help' for more information.\n";
  return text;
}

int runCommandFrame(const CommandFrame& frame, std::ostream& out, std::ostream& err) {
  try {
    switch (frame.parse()) {
      case CommandRequest::Help: out << frame.help(); return exitSuccess;
      case CommandRequest::Version: out << versionLine(frame.command) << "\n"; return exitSuccess;
      case CommandRequest::Run: break;
    }
    // Parsing has to come first: the job reads the options that the parse callback stored, as
    // runInFrame does.
    return frame.run();
  } catch (const UsageError& error) {
    // UsageError derives from CommandError, so its handler must stay ahead of that one or the
    // --help hint would be lost.
    err << usageErrorText(frame.command, error.what()) << std::flush;
    return exitUsage;
  } catch (const CommandError& error) {
    printError(err, frame.command, error.what());
    return error.status();
  } catch (const std::bad_alloc&) {
    printError(err, frame.command, "out of memory");
    return exitFindings;
  } catch (const std::exception& error) {
    printError(err, frame.command, error.what());
    return exitFindings;
  }
}

int companionMain(int argc, char** argv, const CommandMain& commandMain) {
  std::signal(SIGPIPE, SIG_IGN);
  // With argc 0 there is no program name to skip, and the list is simply empty.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = commandMain(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

int companionMain(int argc, char** argv, const ThreadedCommandMain& commandMain) {
  const int32_t threads = threadsFromEnvironment();
  // The three-parameter lambda fits only CommandMain, so this call picks the other overload and
  // does not recurse.
  return companionMain(argc, argv, [&](auto arguments, std::ostream& out, std::ostream& err) {
    return commandMain(arguments, threads, out, err);
  });
}

}  // namespace cokmap::companion
