#include "companion/command_frame.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "core/version.h"

namespace cokmap::companion {
namespace {

// What one run of the frame printed and returned, and whether the job ran.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  bool ran = false;
};

// Only the parser varies between calls; the name, help text and job are fixed here, which is why
// the expected texts can be written out in full.
Outcome runFrame(const std::function<CommandRequest()>& parse) {
  Outcome outcome;
  std::ostringstream out, err;
  // The members are filled by position: name, parser, help text, job. The job holds a reference to
  // the local outcome, which must therefore outlive the call to the frame. Its 7 has to come back
  // unchanged as the status.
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
    std::string out;
    const char* err;
    bool ran;
  };
  // The lambda that only throws spells out its return type: otherwise void would be deduced, and
  // it would not convert to a function returning CommandRequest.
  const Case cases[] = {
      {"run", [] { return CommandRequest::Run; }, 7, "", "", true},
      {"help", [] { return CommandRequest::Help; }, exitSuccess, "Usage: demo\n", "", false},
      {"version", [] { return CommandRequest::Version; }, exitSuccess,
       "cokmap-demo " + std::string(versionText) + "\n", "", false},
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

// Every failure of the job is printed by the frame, in one form, with the
// status its type gives.
TEST(CommandFrame, WhatTheJobThrowsIsPrintedWithItsStatus) {
  struct Case {
    const char* name;
    std::function<int()> job;
    int status;
    const char* err;
  };
  // UsageError alone adds the line pointing to --help. A CommandError built without a status gives
  // exitUsage, and one built with a status keeps it. The message ending in a newline is printed
  // with one newline, not two. std::bad_alloc is also a std::exception, so it has to be told apart
  // before the general case to get its fixed text.
  const Case cases[] = {
      {"usage", []() -> int { throw UsageError("--colour: no such colour"); }, exitUsage,
       "cokmap-demo: --colour: no such colour\nTry 'cokmap-demo --help' for more information.\n"},
      {"input", []() -> int { throw CommandError("deck.dat: cannot be read"); }, exitUsage,
       "cokmap-demo: deck.dat: cannot be read\n"},
      {"findings", []() -> int { throw CommandError("point 3 faults\n", exitFindings); },
       exitFindings, "cokmap-demo: point 3 faults\n"},
      {"memory", []() -> int { throw std::bad_alloc(); }, exitFindings,
       "cokmap-demo: out of memory\n"},
      {"other", []() -> int { throw std::runtime_error("disk full"); }, exitFindings,
       "cokmap-demo: disk full\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::ostringstream out, err;
    const CommandFrame frame{"cokmap-demo", [] { return CommandRequest::Run; },
                             [] { return std::string(); }, row.job};
    EXPECT_EQ(runCommandFrame(frame, out, err), row.status);
    EXPECT_EQ(err.str(), row.err);
    // Failures go to the error stream only, leaving the output empty for whoever reads it.
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CommandFrame, HelpWinsOverVersionAndBothOverTheJob) {
  const OptionDefinition definitions[] = {
      {"help", 'h', false, {}, "help"},
      {"version", 'V', false, {}, "version"},
      {"force", 'f', false, {}, "overwrite"},
  };
  // Help wins whichever comes first: after --version in one row, before V in the bundle -hV in
  // another. An operand beside -V does not turn the request back into a run.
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
