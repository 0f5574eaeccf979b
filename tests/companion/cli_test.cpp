/*
 * Feeds argument lists through the companions' command-line parser and compares what comes out
 * with what was typed. Most tests share one option table and a small helper that hands it to the
 * parser, then read the result as operands in order, values by option name, or flags present.
 * Wrong input must surface as a UsageError whose text is checked. Numeric option values and the
 * help and version texts are tested by direct calls, without the shared table.
 */
#include "companion/cli.h"
#include "core/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cokmap::companion {
namespace {

// The long names are chosen for prefix matching: --form fits format alone, --forc fits both force
// and force-all, and --force is one name in full and the start of another. A new name beginning
// with these letters would change what the tests below expect. '\0' stands for no short letter.
const OptionDefinition definitions[] = {
    {"output", 'o', true, "DIR", "write into DIR"},
    {"force", 'f', false, {}, "overwrite"},
    {"quiet", 'q', false, {}, "no progress"},
    {"format", '\0', true, "NAME", "driver"},
    {"force-all", '\0', false, {}, "a second name starting like --force"},
};

ParsedArguments parse(std::vector<std::string> arguments) {
  return parseArguments(definitions, arguments);
}

TEST(CommandLine, ValueFormsAndOperandsKeepTheirOrder) {
  // The value of output is given in each accepted form: after '=', as the next argument of -o,
  // joined to -o, and as the next argument of --output. That yields a, b, c, d in order, and
  // last() gives d. The operand run is still found after several options.
  const ParsedArguments parsed = parse(
      {"deck.dat", "--output=a", "-o", "b", "-oc", "--output", "d", "run", "--form", "GTiff"});
  EXPECT_EQ(parsed.operands, (std::vector<std::string>{"deck.dat", "run"}));
  EXPECT_EQ(parsed.all("output"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(parsed.last("output"), "d");
  EXPECT_EQ(parsed.last("format"), "GTiff");  // unambiguous prefix
  EXPECT_FALSE(parsed.last("force").has_value());
}

TEST(CommandLine, FlagsBundlesAndTheEndOfOptions) {
  // A lone - is an operand, while -- is consumed and appears nowhere. What follows it is kept as
  // operands, so only q and f from the bundle count as options: two, not four.
  const ParsedArguments parsed = parse({"-qf", "-", "--", "--force", "-q"});
  EXPECT_TRUE(parsed.has("quiet"));
  EXPECT_TRUE(parsed.has("force"));
  EXPECT_EQ(parsed.options.size(), 2u);
  EXPECT_EQ(parsed.operands, (std::vector<std::string>{"-", "--force", "-q"}));
  // A bundle ending in an option with a value takes the next argument.
  const ParsedArguments bundle = parse({"-qo", "out"});
  EXPECT_EQ(bundle.last("output"), "out");
  EXPECT_TRUE(bundle.has("quiet"));
  // An exact name wins over a longer one that starts with it.
  EXPECT_TRUE(parse({"--force"}).has("force"));
  // An empty value is a value.
  EXPECT_EQ(parse({"--output="}).last("output"), "");
}

TEST(CommandLine, ErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // In -qx the valid q does not hide the bad letter, and the message names x rather than the whole
  // bundle.
  const Case cases[] = {
      {{"--colour"}, "unknown option '--colour'"},
      {{"--forc"}, "option '--forc' is ambiguous; possibilities: --force --force-all"},
      {{"--output"}, "option '--output' requires an argument"},
      {{"-o"}, "option requires an argument -- 'o'"},
      {{"--force=yes"}, "option '--force' doesn't allow an argument"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-qx"}, "invalid option -- 'x'"},
  };
  for (const Case& row : cases) {
    try {
      parse(row.arguments);
      // Reached only when parse returns; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error for " << row.arguments.front();
    } catch (const UsageError& error) {
      // The expected message is a std::string, so this compares text; two C strings here would
      // compare pointers.
      EXPECT_EQ(error.what(), row.message);
    }
  }
}

TEST(CommandLine, NumericOptionValues) {
  EXPECT_EQ(parseIntegerOption("threads", "12"), 12);
  EXPECT_EQ(parseIntegerOption("threads", "+3"), 3);
  EXPECT_DOUBLE_EQ(parseRealOption("scale", "-2.5e1"), -25.0);
  // The whole text must be an integer: 12x is not read as 12. The last value exceeds 2^31 - 1 =
  // 2147483647.
  for (const char* text : {"", "1.5", "12x", "99999999999"}) {
    EXPECT_THROW(parseIntegerOption("threads", text), UsageError) << text;
  }
  try {
    parseRealOption("scale", "1,5");
    ADD_FAILURE();
  } catch (const UsageError& error) {
    EXPECT_STREQ(error.what(), "invalid number '1,5' for --scale");
  }
}

TEST(CommandLine, HelpAndVersionText) {
  const OptionDefinition two[] = {{"output", 'o', true, "DIR", "write into DIR"},
                                  {"no-pictures", '\0', false, {}, "no PNG files"}};
  // Descriptions share one column, two spaces after the longest entry. The --no-pictures entry
  // takes 19 characters with its indent and --output=DIR takes 18, so the latter gets three
  // spaces.
  EXPECT_EQ(optionHelp(two),
            "  -o, --output=DIR   write into DIR\n"
            "      --no-pictures  no PNG files\n");
  EXPECT_EQ(versionLine("cokmap-map"), "cokmap-map " + std::string(versionText));
}

}  // namespace
}  // namespace cokmap::companion
