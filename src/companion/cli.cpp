#include "companion/cli.h"

#include <algorithm>

#include "companion/number_format.h"

namespace cokmap::companion {
namespace {

std::string dashed(std::string_view longName) { return "--" + std::string(longName); }

const OptionSpec* findShort(std::span<const OptionSpec> specs, char name) {
  for (const OptionSpec& spec : specs) {
    if (spec.shortName != '\0' && spec.shortName == name) return &spec;
  }
  return nullptr;
}

// An exact long name wins; otherwise the one spec whose name starts with
// `typed`. Two or more candidates make the prefix ambiguous.
const OptionSpec& findLong(std::span<const OptionSpec> specs, std::string_view typed) {
  std::vector<const OptionSpec*> candidates;
  for (const OptionSpec& spec : specs) {
    if (spec.longName == typed) return spec;
    if (spec.longName.starts_with(typed)) candidates.push_back(&spec);
  }
  if (candidates.empty()) throw UsageError("unknown option '" + dashed(typed) + "'");
  if (candidates.size() > 1) {
    std::string names;
    for (const OptionSpec* spec : candidates) names += " " + dashed(spec->longName);
    throw UsageError("option '" + dashed(typed) + "' is ambiguous; possibilities:" + names);
  }
  return *candidates.front();
}

}  // namespace

bool ParsedArguments::has(std::string_view longName) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const ParsedOption& option) { return option.longName == longName; });
}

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

ParsedArguments parseArguments(std::span<const OptionSpec> specs,
                               std::span<const std::string> arguments) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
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
      const std::string_view typed = body.substr(0, equals);
      const OptionSpec& spec = findLong(specs, typed);
      if (!spec.takesValue) {
        if (equals != std::string_view::npos) {
          throw UsageError("option '" + dashed(spec.longName) + "' doesn't allow an argument");
        }
        parsed.options.push_back({spec.longName, {}});
      } else if (equals != std::string_view::npos) {
        parsed.options.push_back({spec.longName, std::string(body.substr(equals + 1))});
      } else if (index + 1 < arguments.size()) {
        parsed.options.push_back({spec.longName, arguments[++index]});
      } else {
        throw UsageError("option '" + dashed(spec.longName) + "' requires an argument");
      }
      continue;
    }
    // One or more bundled short options; the first that takes a value takes
    // the rest of the word, or the next argument.
    for (size_t at = 1; at < argument.size(); ++at) {
      const OptionSpec* spec = findShort(specs, argument[at]);
      if (spec == nullptr) {
        throw UsageError(std::string("invalid option -- '") + argument[at] + "'");
      }
      if (!spec->takesValue) {
        parsed.options.push_back({spec->longName, {}});
        continue;
      }
      if (at + 1 < argument.size()) {
        parsed.options.push_back({spec->longName, argument.substr(at + 1)});
      } else if (index + 1 < arguments.size()) {
        parsed.options.push_back({spec->longName, arguments[++index]});
      } else {
        throw UsageError(std::string("option requires an argument -- '") + argument[at] + "'");
      }
      break;
    }
  }
  return parsed;
}

ParsedArguments parseArguments(std::span<const OptionSpec> specs, int argc,
                               const char* const* argv) {
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
  return parseArguments(specs, arguments);
}

std::string optionHelp(std::span<const OptionSpec> specs) {
  std::vector<std::string> lefts;
  size_t width = 0;
  for (const OptionSpec& spec : specs) {
    std::string left =
        spec.shortName != '\0' ? std::string("  -") + spec.shortName + ", " : std::string("      ");
    left += dashed(spec.longName);
    if (spec.takesValue)
      left += "=" + std::string(spec.valueName.empty() ? "VALUE" : spec.valueName);
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }
  std::string text;
  for (size_t index = 0; index < specs.size(); ++index) {
    text += lefts[index] + std::string(width + 2 - lefts[index].size(), ' ');
    text += std::string(specs[index].help) + "\n";
  }
  return text;
}

std::string versionLine(std::string_view command) { return std::string(command) + " 1.0"; }

int parseIntegerOption(std::string_view longName, std::string_view text) {
  const std::optional<long long> value = parseInteger(text);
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
