// The nine commands seen from outside, side by side: --help, --version,
// an unknown option, a missing operand and a missing input file, each
// answered in the one form, with the one exit status, and with nothing
// created.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/process.h"

namespace cokmap::testing {
namespace {

namespace fs = std::filesystem;

std::string binary(const std::string& name) {
  return (fs::path(COKMAP_BINARY).parent_path() / name).string();
}

struct Command {
  const char* name;
  // What a run needs besides its operands (cokmap-deck's --vars, the
  // shard's --rows), then the operands naming a file that is not there.
  std::vector<std::string> required;
  std::vector<std::string> missingInput;
  const char* firstOperand;  // named by the missing-operand message
};

// The program reads its deck name from the command line or, without one,
// asks for it; it has no options besides --help and --version: an unknown
// option and a missing operand do not apply to it.
const Command program{"cokmap", {}, {"nosuch.dat"}, nullptr};
const Command companions[] = {
    {"cokmap-deck", {"--vars", "a"}, {"nosuch.csv", "deck.dat"}, "SAMPLES"},
    {"cokmap-check", {}, {"nosuch.dat"}, "DECK"},
    {"cokmap-map", {}, {"nosuch.dat"}, "DECK"},
    {"cokmap-cv", {}, {"nosuch.dat"}, "DECK"},
    {"cokmap-estimate", {}, {"nosuch.dat"}, "DECK"},
    {"cokmap-shard", {"--rows", "1-2"}, {"nosuch.dat", "shard"}, "DECK"},
    {"cokmap-merge", {}, {"nosuch-shard"}, "SHARD_DIR"},
    {"cokmap-slurm", {"--dry-run"}, {"nosuch.dat"}, "DECK"},
};

std::vector<Command> allCommands() {
  std::vector<Command> all{program};
  all.insert(all.end(), std::begin(companions), std::end(companions));
  return all;
}

ProcessResult run(const ScratchDirectory& directory, const std::string& name,
                  std::vector<std::string> arguments) {
  return runProcess(binary(name), directory.path(), {std::move(arguments), std::nullopt, {}});
}

std::string usageError(const std::string& name, const std::string& message) {
  return name + ": " + message + "\nTry '" + name + " --help' for more information.\n";
}

TEST(Commands, HelpAndVersion) {
  for (const Command& command : allCommands()) {
    SCOPED_TRACE(command.name);
    ScratchDirectory directory;
    const ProcessResult help = run(directory, command.name, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with(std::string("Usage: ") + command.name + " "))
        << help.output;
    EXPECT_EQ(help.error, "");
    const ProcessResult version = run(directory, command.name, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string(command.name) + " " + versionText + "\n");
    EXPECT_EQ(version.error, "");
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

TEST(Commands, UsageErrorsInOneForm) {
  for (const Command& command : companions) {
    SCOPED_TRACE(command.name);
    ScratchDirectory directory;
    std::vector<std::string> unknown = command.required;
    unknown.insert(unknown.begin(), "--no-such-option");
    unknown.insert(unknown.end(), command.missingInput.begin(), command.missingInput.end());
    const ProcessResult wrong = run(directory, command.name, unknown);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.error, usageError(command.name, "unknown option '--no-such-option'"));
    EXPECT_EQ(wrong.output, "");
    const ProcessResult missing = run(directory, command.name, command.required);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.error,
              usageError(command.name, std::string("missing operand ") + command.firstOperand));
    EXPECT_EQ(missing.output, "");
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

// A missing input is named, with status 2 and nothing created; the program
// itself reports it in its own words, with its own status 1.
TEST(Commands, MissingInputIsNamedAndNothingIsCreated) {
  for (const Command& command : allCommands()) {
    SCOPED_TRACE(command.name);
    ScratchDirectory directory;
    std::vector<std::string> arguments = command.required;
    arguments.insert(arguments.end(), command.missingInput.begin(), command.missingInput.end());
    const ProcessResult result = run(directory, command.name, arguments);
    const bool isProgram = command.name == std::string("cokmap");
    EXPECT_EQ(result.status, isProgram ? 1 : 2);
    EXPECT_NE(result.error.find(command.missingInput.front()), std::string::npos) << result.error;
    // The check reports the program's words first, then its finding.
    if (!isProgram && command.name != std::string("cokmap-check")) {
      EXPECT_TRUE(result.error.starts_with(std::string(command.name) + ": ")) << result.error;
    }
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

// The man pages' headings name the version the commands print: the file
// VERSION is its one home, and a page left at an older one is out of date.
TEST(Commands, ManPageHeadingNamesTheVersion) {
  for (const Command& command : allCommands()) {
    SCOPED_TRACE(command.name);
    std::ifstream page(fs::path(COKMAP_MAN_DIR) / (std::string(command.name) + ".1"));
    std::string heading;
    ASSERT_TRUE(std::getline(page, heading));
    EXPECT_NE(heading.find(std::string("\"cokmap ") + versionText + "\""), std::string::npos)
        << heading;
  }
}

}  // namespace
}  // namespace cokmap::testing
