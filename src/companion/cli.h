#pragma once
// The command-line parser of the companion commands, with GNU conventions:
//
//   --name VALUE, --name=VALUE, -n VALUE, -nVALUE    an option with a value
//   --flag, -f, -qf (bundled short flags)            an option without one
//   --na (an unambiguous prefix of a long name)      the same as --name
//   --                                               ends the options
//   -                                                an operand (standard input)
//
// Options and operands may be mixed; the parser keeps both in the order
// given, so a later option overrides an earlier one when the caller reads
// them in order. It knows nothing of what an option means: each companion's
// own parser turns the result into its options struct.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "companion/command_error.h"

namespace cokmap::companion {

struct OptionDefinition {
  std::string_view longName;  // without the dashes; never empty
  char shortName = '\0';      // '\0': no short form
  bool takesValue = false;
  std::string_view valueName;  // for the help text ("DIR"); empty for a flag
  std::string_view help;       // one line
};

struct ParsedOption {
  std::string_view longName;  // the option's long name, whatever form was typed
  std::string value;          // empty for a flag
};

struct ParsedArguments {
  std::vector<ParsedOption> options;  // in command-line order
  std::vector<std::string> operands;  // in command-line order

  bool has(std::string_view longName) const;
  // The value of the last occurrence, or nothing.
  std::optional<std::string> last(std::string_view longName) const;
  // Every value, in order (for options that may be repeated).
  std::vector<std::string> all(std::string_view longName) const;
};

// Parses `arguments` (without the program name). Throws UsageError for an
// unknown or ambiguous option, a missing value, or a value given to a flag.
ParsedArguments parseArguments(std::span<const OptionDefinition> definitions,
                               std::span<const std::string> arguments);

// The option lines of --help: "  -o, --output=DIR   help", aligned.
std::string optionHelp(std::span<const OptionDefinition> definitions);

// "cokmap-<cmd> 1.0", the first line of --version.
std::string versionLine(std::string_view command);

// The operands, checked against their names: `required` must all be
// there, then at most `optional` more (-1: any number). The UsageError
// names the first missing one ("missing operand DECK") or the first extra.
void checkOperands(const ParsedArguments& parsed, std::span<const std::string_view> required,
                   int optional = 0);

// An option value as a number; the UsageError names the option and value.
int parseIntegerOption(std::string_view longName, std::string_view text);
double parseRealOption(std::string_view longName, std::string_view text);

}  // namespace cokmap::companion
