#include "check/check.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "check/program_model.h"
#include "textio/run_error.h"

namespace cokmap::check {
namespace {

bool modelFaults(const CoregionalizationAnalysis& analysis) { return !analysis.analysed; }

CheckResult checkRead(const std::string& text, const std::string& name, const InputDeck* deck,
                      const std::string& failure, const CheckSettings& settings) {
  CheckResult result;
  const DeckLayout layout = mapDeck(text, name);
  if (deck == nullptr) {
    result.readFailure = failure;
    Finding& f = result.findings.add(
        Severity::Error, "deck-unreadable",
        "the program cannot read the deck" +
            (layout.stopLine > 0 ? " (it stops at line " + std::to_string(layout.stopLine) + ", in the " +
                                       recordName(layout.stopKind) + " record)"
                                 : std::string()) +
            ": " + (layout.stopReason.empty() ? std::string("see its report above") : layout.stopReason),
        "the findings below say what looks wrong there");
    f.line = layout.stopLine;
    checkDeckShape(layout, text, nullptr, result.findings);
    result.exitStatus = 2;
    return result;
  }
  result.readable = true;
  Findings& findings = result.findings;
  checkDeckShape(layout, text, deck, findings);
  checkParameters(*deck, layout, findings);
  const CoregionalizationAnalysis analysis = analyseCoregionalization(*deck);
  reportCoregionalization(analysis, *deck, layout, findings);
  const ProgramModel model(*deck);
  checkData(model, layout, findings);
  // A zero range makes the covariances divide by zero: nothing more is
  // worked out from them.
  if (!modelFaults(analysis)) {
    checkDataCovariance(model, settings, findings);
    checkNeighbourhood(model, settings, findings);
  }
  result.exitStatus = findings.count(Severity::Error) > 0 ? 1 : 0;
  return result;
}

}  // namespace

CheckResult checkDeckText(const std::string& text, const std::string& name,
                          const CheckSettings& settings) {
  try {
    const InputDeck deck = readDeckText(text, name);
    return checkRead(text, name, &deck, {}, settings);
  } catch (const RunError& error) {
    return checkRead(text, name, nullptr, readFailureReport(error), settings);
  }
}

CheckResult checkDeckFile(const std::string& path, const CheckSettings& settings) {
  InputDeck deck;
  try {
    deck = readDeck(path);
  } catch (const RunError& error) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return checkRead(in ? text.str() : std::string(), path, nullptr, readFailureReport(error),
                     settings);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return checkRead(text.str(), path, &deck, {}, settings);
}

std::string usageText() {
  return "Usage: cokmap-check [OPTION]... DECK\n"
         "Check a cokmap input deck and its model of coregionalization before the run.\n"
         "\n"
         "  --format=FORMAT     text (default) or json\n"
         "  --nodes=N           judge grids of more than N nodes on N nodes drawn at\n"
         "                      random (default 20000)\n"
         "  --exact-limit=N     judge the data covariance matrix on a random subset of\n"
         "                      at most N values when it has more (default 2500)\n"
         "  --seed=N            seed of the random draws (default 20240601)\n"
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Exit status: 0 no error found, 1 errors found, 2 the deck could not be read\n"
         "or the command was misused.\n";
}

namespace {

template <typename T>
T parseCount(const std::string& option, const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1)
    throw UsageError{"invalid value '" + text + "' for " + option + ": a positive integer is needed"};
  return value;
}

}  // namespace

CheckOptions parseArguments(int argc, const char* const* argv) {
  CheckOptions options;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto needValue = [&]() {
      if (hasValue) return value;
      if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
      return std::string(argv[++i]);
    };
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name == "--format") {
      const std::string f = needValue();
      if (f == "text")
        options.format = OutputFormat::Text;
      else if (f == "json")
        options.format = OutputFormat::Json;
      else
        throw UsageError{"invalid format '" + f + "': text or json"};
    } else if (name == "--nodes") {
      options.settings.nodeSample = parseCount<int32_t>(name, needValue());
    } else if (name == "--exact-limit") {
      options.settings.exactLimit = parseCount<int32_t>(name, needValue());
    } else if (name == "--seed") {
      options.settings.seed = parseCount<uint64_t>(name, needValue());
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (options.help || options.version) return options;
  if (operands.empty()) throw UsageError{"no deck named"};
  if (operands.size() > 1) throw UsageError{"one deck at a time: '" + operands[1] + "' is extra"};
  options.deckPath = operands.front();
  return options;
}

std::string renderResult(const CheckResult& result, const std::string& deckName,
                         OutputFormat format) {
  return format == OutputFormat::Json ? formatJson(result.findings, deckName)
                                      : formatText(result.findings, deckName);
}

}  // namespace cokmap::check
