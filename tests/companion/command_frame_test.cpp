#include "companion/command_frame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "companion/cli.h"
#include "companion/exit_codes.h"

namespace cokmap::companion {
namespace {

// What one run of the frame printed and returned, and whether the job ran.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  bool ran = false;
};

Outcome runFrame(const std::function<CommandRequest()>& parse) {
  Outcome outcome;
  std::ostringstream out, err;
  const CommandFrame frame{"cokmap-demo", parse, [] { return std::string("Usage: demo\n"); },
                           [&outcome] {
                             outcome.ran = true;
                             return 7;
                           }};
  outcome.status = runCommandFrame(frame, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

TEST(CommandFrame, EachRequestPrintsAndExitsAsTheCompanionsDo) {
  struct Case {
    const char* name;
    std::function<CommandRequest()> parse;
    int status;
    const char* out;
    const char* err;
    bool ran;
  };
  const Case cases[] = {
      {"run", [] { return CommandRequest::Run; }, 7, "", "", true},
      {"help", [] { return CommandRequest::Help; }, exitSuccess, "Usage: demo\n", "", false},
      {"version", [] { return CommandRequest::Version; }, exitSuccess, "cokmap-demo 1.0\n", "",
       false},
      {"usage error", []() -> CommandRequest { throw UsageError("unknown option '--colour'"); },
       exitUsage, "",
       "cokmap-demo: unknown option '--colour'\nTry 'cokmap-demo --help' for more information.\n",
       false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = runFrame(row.parse);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.ran, row.ran);
  }
}

// A failure of the job is the companion's own to report, in its own words.
TEST(CommandFrame, WhatTheJobThrowsPassesThrough) {
  std::ostringstream out, err;
  const CommandFrame frame{"cokmap-demo", [] { return CommandRequest::Run; },
                           [] { return std::string(); },
                           []() -> int { throw UsageError("thrown by the job"); }};
  EXPECT_THROW(runCommandFrame(frame, out, err), UsageError);
  EXPECT_EQ(err.str(), "");
}

TEST(CommandFrame, HelpWinsOverVersionAndBothOverTheJob) {
  const OptionDefinition definitions[] = {
      {"help", 'h', false, {}, "help"},
      {"version", 'V', false, {}, "version"},
      {"force", 'f', false, {}, "overwrite"},
  };
  const std::pair<std::vector<std::string>, CommandRequest> cases[] = {
      {{"deck.dat"}, CommandRequest::Run},         {{"-f", "deck.dat"}, CommandRequest::Run},
      {{"--help"}, CommandRequest::Help},          {{"-V", "deck.dat"}, CommandRequest::Version},
      {{"--version", "-h"}, CommandRequest::Help}, {{"-hV"}, CommandRequest::Help},
  };
  for (const auto& [arguments, request] : cases) {
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(requestOf(parseArguments(definitions, arguments)), request);
  }
}

}  // namespace
}  // namespace cokmap::companion
