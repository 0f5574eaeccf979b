/*
 * Checks the command line of cokmap-map at two levels. parseMap is called directly to compare the
 * MapOptions it fills, or the text of the UsageError it throws, and testing::runMap runs the
 * command to compare its exit status and what it prints. No state passes from one test to another,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/cli.h"
#include "core/version.h"
#include "mapping/map_command.h"
#include "mapping/map_support.h"

namespace cokmap::mapping {
namespace {

TEST(MapCommandLine, OptionsAndOperands) {
  // Operands stand between options, and values come both as the next argument and after an equals
  // sign. The first operand, meuse.dat, is the deck and the second, run, the results directory.
  const std::vector<std::string> arguments = {
      "--crs", "EPSG:28992",          "meuse.dat",     "run", "-f",   "AAIGrid",
      "--co",  "DECIMAL_PRECISION=3", "--no-pictures", "-o",  "maps", "--force",
      "-q",    "--report=report.txt"};
  const MapOptions options = parseMap(arguments);
  EXPECT_EQ(options.request, companion::CommandRequest::Run);
  EXPECT_EQ(options.deck, "meuse.dat");
  EXPECT_EQ(options.resultsDirectory, "run");
  EXPECT_EQ(options.outputDirectory, std::filesystem::path("maps"));
  EXPECT_EQ(options.format, "AAIGrid");
  EXPECT_EQ(options.crs, "EPSG:28992");
  EXPECT_EQ(options.report, std::filesystem::path("report.txt"));
  EXPECT_EQ(options.creationOptions, (std::vector<std::string>{"DECIMAL_PRECISION=3"}));
  EXPECT_FALSE(options.pictures);
  EXPECT_TRUE(options.force);
  EXPECT_TRUE(options.quiet);

  // With the deck alone, the output directory and the CRS stay unset instead of taking a default
  // value, so code using them must test for that.
  const MapOptions defaults = parseMap(std::vector<std::string>{"deck.dat"});
  EXPECT_EQ(defaults.resultsDirectory, ".");
  EXPECT_FALSE(defaults.outputDirectory.has_value());
  EXPECT_EQ(defaults.format, "GTiff");
  EXPECT_FALSE(defaults.crs.has_value());
  EXPECT_TRUE(defaults.pictures);
  EXPECT_FALSE(defaults.force);
}

TEST(MapCommandLine, Errors) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // A third operand is refused by name, an empty value after the equals sign counts as missing,
  // and -5 is taken as the distance and then refused, not read as an option.
  const Case cases[] = {
      {{}, "missing operand DECK"},
      {{"a", "b", "c"}, "extra operand 'c'"},
      {{"deck", "--co", "NOEQUALS"}, "--co 'NOEQUALS': a creation option is NAME=VALUE"},
      {{"deck", "--format="}, "--format needs a GDAL driver name"},
      {{"deck", "--colour"}, "unknown option '--colour'"},
      {{"deck", "--names", "Zn,,Pb"}, "--names: an empty name in 'Zn,,Pb'"},
      {{"deck", "--mask-distance", "-5"}, "--mask-distance -5: a distance is a positive number"},
      {{"deck", "--mask-distance", "far"}, "invalid number 'far' for --mask-distance"},
  };
  for (const Case& row : cases) {
    try {
      parseMap(row.arguments);
      // Reached only when parseMap accepts the row; the failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << row.message;
    } catch (const companion::UsageError& error) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(error.what(), row.message);
    }
  }
  // The message parseMap gives for the same argument comes out with the program's name before it
  // and the help hint after it, with status 2.
  const testing::CommandResult result = testing::runMap({"--colour"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      result.err,
      "cokmap-map: unknown option '--colour'\nTry 'cokmap-map --help' for more information.\n");
}

TEST(MapCommandLine, HelpAndVersion) {
  const testing::CommandResult version = testing::runMap({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "cokmap-map " + std::string(versionText) + "\n");
  // Help is given with status 0 even when an operand comes first.
  const testing::CommandResult help = testing::runMap({"deck", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: cokmap-map [OPTION]... DECK [RESULTS_DIR]\n"))
      << help.out;
  for (const char* option : {"--output=DIR", "--format=NAME", "--crs=TEXT", "--report=FILE",
                             "--no-pictures", "--force", "--co=NAME=VALUE"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace cokmap::mapping
