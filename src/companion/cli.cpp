/*
 * Turns the words of a command line into options and operands, then helps callers read and check
 * them. parseArguments makes one pass over the words, and findLong and findShort resolve what was
 * typed to a definition, so ParsedArguments holds full long names whatever form was used. Its
 * lookups and checkOperands work on that result afterwards. A word, option or operand that does
 * not fit ends in a UsageError. The remaining functions convert option values to numbers and
 * format help and version text.
 */
#include "companion/cli.h"

#include <algorithm>

#include "companion/number_format.h"
#include "core/version.h"

namespace cokmap::companion {
namespace {

std::string dashed(std::string_view longName) { return "--" + std::string(longName); }

const OptionDefinition* findShort(std::span<const OptionDefinition> definitions, char name) {
  for (const OptionDefinition& definition : definitions) {
    // The first test keeps definitions without a short form, marked by '\0', from matching a '\0'
    // in the word.
    if (definition.shortName != '\0' && definition.shortName == name) return &definition;
  }
  return nullptr;
}

// An exact long name wins; otherwise the one definition whose name starts with
// `typed`. Two or more candidates make the prefix ambiguous.
const OptionDefinition& findLong(std::span<const OptionDefinition> definitions,
                                 std::string_view typed) {
  std::vector<const OptionDefinition*> candidates;
  for (const OptionDefinition& definition : definitions) {
    // Returning at once lets an exact name win even after prefix candidates were collected: with
    // "out" and "output" defined, "out" gives the first, while "ou" matches both and is refused.
    if (definition.longName == typed) return definition;
    if (definition.longName.starts_with(typed)) candidates.push_back(&definition);
  }
  if (candidates.empty()) throw UsageError("unknown option '" + dashed(typed) + "'");
  if (candidates.size() > 1) {
    std::string names;
    for (const OptionDefinition* definition : candidates)
      names += " " + dashed(definition->longName);
    throw UsageError("option '" + dashed(typed) + "' is ambiguous; possibilities:" + names);
  }
  return *candidates.front();
}

}  // namespace

bool ParsedArguments::has(std::string_view longName) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const ParsedOption& option) { return option.longName == longName; });
}

// Searches from the back, so a later option overrides an earlier one. A flag that was given yields
// an empty string, which differs from nullopt for an option that is absent.
std::optional<std::string> ParsedArguments::last(std::string_view longName) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    if (it->longName == longName) return it->value;
  }
  return std::nullopt;
}

std::vector<std::string> ParsedArguments::all(std::string_view longName) const {
  std::vector<std::string> values;
  for (const ParsedOption& option : options) {
    if (option.longName == longName) values.push_back(option.value);
  }
  return values;
}

ParsedArguments parseArguments(std::span<const OptionDefinition> definitions,
                               std::span<const std::string> arguments) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // An empty word also lands here, as it has no leading dash. Once optionsEnded is set, even
    // "-x" or a second "--" is an operand.
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      parsed.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument.starts_with("--")) {
      const std::string_view body = std::string_view(argument).substr(2);
      const size_t equals = body.find('=');
      // Without '=' the position is npos and substr takes the whole body. Only the first '='
      // splits: "output=a=b" gives the name "output" and the value "a=b".
      const std::string_view typed = body.substr(0, equals);
      const OptionDefinition& definition = findLong(definitions, typed);
      if (!definition.takesValue) {
        if (equals != std::string_view::npos) {
          throw UsageError("option '" + dashed(definition.longName) +
                           "' doesn't allow an argument");
        }
        // longName is a view of the definition's text, not of the typed word, so that text must
        // outlive the parsed result.
        parsed.options.push_back({definition.longName, {}});
      } else if (equals != std::string_view::npos) {
        // "--name=" is accepted and stores an empty value.
        parsed.options.push_back({definition.longName, std::string(body.substr(equals + 1))});
      } else if (index + 1 < arguments.size()) {
        // The next word is taken whatever it looks like, even "--" or one with a leading dash. The
        // increment makes the loop skip it.
        parsed.options.push_back({definition.longName, arguments[++index]});
      } else {
        throw UsageError("option '" + dashed(definition.longName) + "' requires an argument");
      }
      continue;
    }
    // One or more bundled short options; the first that takes a value takes
    // the rest of the word, or the next argument.
    for (size_t at = 1; at < argument.size(); ++at) {
      const OptionDefinition* definition = findShort(definitions, argument[at]);
      if (definition == nullptr) {
        throw UsageError(std::string("invalid option -- '") + argument[at] + "'");
      }
      if (!definition->takesValue) {
        parsed.options.push_back({definition->longName, {}});
        continue;
      }
      // For "-n5", at is 1 and the value is "5". An '=' is not special here: "-n=5" gives "=5".
      if (at + 1 < argument.size()) {
        parsed.options.push_back({definition->longName, argument.substr(at + 1)});
      } else if (index + 1 < arguments.size()) {
        parsed.options.push_back({definition->longName, arguments[++index]});
      } else {
        throw UsageError(std::string("option requires an argument -- '") + argument[at] + "'");
      }
      // The rest of the word was the value, or there was no rest; going on would read the value's
      // letters as options.
      break;
    }
  }
  return parsed;
}

// Works in two passes, because the help column depends on the widest left part. "  -o,
// --output=DIR" is 18 wide and "      --wait" is 12, so the second gets 8 spaces and both help
// texts start after 20 characters.
std::string optionHelp(std::span<const OptionDefinition> definitions) {
  std::vector<std::string> lefts;
  size_t width = 0;
  for (const OptionDefinition& definition : definitions) {
    // The six spaces match the width of "  -o, ", which lines up the long names.
    std::string left = definition.shortName != '\0'
                           ? std::string("  -") + definition.shortName + ", "
                           : std::string("      ");
    left += dashed(definition.longName);
    if (definition.takesValue)
      left += "=" + std::string(definition.valueName.empty() ? "VALUE" : definition.valueName);
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }
  std::string text;
  for (size_t index = 0; index < definitions.size(); ++index) {
    text += lefts[index] + std::string(width + 2 - lefts[index].size(), ' ');
    text += std::string(definitions[index].help) + "\n";
  }
  return text;
}

std::string versionLine(std::string_view command) {
  return std::string(command) + " " + versionText;
}

void checkOperands(const ParsedArguments& parsed, std::span<const std::string_view> required,
                   int optional) {
  const std::vector<std::string>& operands = parsed.operands;
  // Operands fill the required names in order, so their count is the index of the first missing
  // name: one operand of two required names required[1].
  if (operands.size() < required.size())
    throw UsageError("missing operand " + std::string(required[operands.size()]));
  // A negative limit must be ruled out before the cast, which would turn it into a huge unsigned
  // number.
  if (optional >= 0 && operands.size() > required.size() + static_cast<size_t>(optional))
    throw UsageError("extra operand '" + operands[required.size() + optional] + "'");
}

int parseIntegerOption(std::string_view longName, std::string_view text) {
  const std::optional<long long> value = parseInteger(text);
  // The range is checked while the value is still a long long, so the cast below cannot change it.
  // The accepted values run from -2147483647 to 2147483647.
  if (!value || *value < -2147483647LL || *value > 2147483647LL) {
    throw UsageError("invalid integer '" + std::string(text) + "' for " + dashed(longName));
  }
  return static_cast<int>(*value);
}

double parseRealOption(std::string_view longName, std::string_view text) {
  const std::optional<double> value = parseReal(text);
  if (!value) {
    throw UsageError("invalid number '" + std::string(text) + "' for " + dashed(longName));
  }
  return *value;
}

}  // namespace cokmap::companion
