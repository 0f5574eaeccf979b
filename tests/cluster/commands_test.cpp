// The three cluster commands' common conventions: --help, --version, and a
// wrong command line that is refused with status 2.

#include <gtest/gtest.h>

#include "cluster_support.h"
#include "core/version.h"

namespace cokmap::testing {
namespace {

// Each command is started three times, and what it prints and returns is checked after each start.
TEST(ClusterCommands, HelpVersionAndUsageErrors) {
  for (const char* name : {"cokmap-shard", "cokmap-merge", "cokmap-slurm"}) {
    SCOPED_TRACE(name);
    // One directory serves all three runs of a command, so the emptiness check at the end covers
    // them together: neither an answer nor a refusal may leave a file behind.
    ScratchDirectory directory;
    const ProcessResult version =
        runProcess(command(name), directory.path(), {{"--version"}, std::nullopt, {}});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared: the command's name, one space, the version and a newline, with
    // nothing before or after.
    EXPECT_EQ(version.output, std::string(name) + " " + versionText + "\n");
    const ProcessResult help =
        runProcess(command(name), directory.path(), {{"--help"}, std::nullopt, {}});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with(std::string("Usage: ") + name)) << help.output;
    const ProcessResult wrong =
        runProcess(command(name), directory.path(), {{"--no-such-option"}, std::nullopt, {}});
    EXPECT_EQ(wrong.status, 2);
    // Matched as a part of the error text, so other words may surround it.
    EXPECT_NE(wrong.error.find("unknown option '--no-such-option'"), std::string::npos)
        << wrong.error;
    EXPECT_NE(wrong.error.find(std::string("Try '") + name + " --help'"), std::string::npos)
        << wrong.error;
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

}  // namespace
}  // namespace cokmap::testing
