#include "companion/command_frame.h"

#include "companion/exit_codes.h"

namespace cokmap::companion {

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
  CommandRequest request = CommandRequest::Run;
  try {
    request = frame.parse();
  } catch (const UsageError& error) {
    err << usageErrorText(frame.command, error.what());
    return exitUsage;
  }
  switch (request) {
    case CommandRequest::Help: out << frame.help(); return exitSuccess;
    case CommandRequest::Version: out << versionLine(frame.command) << "\n"; return exitSuccess;
    case CommandRequest::Run: break;
  }
  return frame.run();
}

}  // namespace cokmap::companion
