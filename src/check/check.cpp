/*
 * Checks an input deck and its model of coregionalization, and carries the command that runs the
 * check and prints what it finds. Text and file input both end in checkRead, which takes either a
 * deck already read or the report of the failed read, so an unreadable deck still gets findings
 * about its layout. The groups of checks add to one findings list, and the exit status is worked
 * out from that list after the last of them. On the command side, options are parsed into one
 * structure, which then selects a listing or a check of the named deck.
 */
#include "check/check.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "check/policy_options.h"
#include "check/program_model.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "core/run_error.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "model/variogram_model.h"

namespace cokmap::check {

using findings::Finding;
using findings::findingListing;
using findings::Findings;
using findings::formatJson;
using findings::formatText;
using findings::Severity;
using lmc::analyseCoregionalization;
using lmc::CoregionalizationAnalysis;
using lmc::reportCoregionalization;

namespace {

bool modelFaults(const CoregionalizationAnalysis& analysis) { return !analysis.analysed; }

// A null `deck` means that the read failed, and `failure` then holds the program's report; with a
// deck, `failure` is not looked at. `text` must be what the deck was read from, since the line
// numbers in the findings come from mapping it here.
CheckResult checkRead(const std::string& text, const std::string& name, const InputDeck* deck,
                      const std::string& failure, const CheckSettings& settings) {
  CheckResult result;
  const DeckLayout layout = mapDeck(text, name);
  if (deck == nullptr) {
    result.readFailure = failure;
    Finding& f = result.findings.add(
        "deck-unreadable",
        "the program cannot read the deck" +
            (layout.stopLine > 0 ? " (it stops at line " + std::to_string(layout.stopLine) +
                                       ", in the " + recordName(layout.stopKind) + " record)"
                                 : std::string()) +
            ": " +
            (layout.stopReason.empty() ? std::string("see its report above") : layout.stopReason),
        "the findings below say what looks wrong there");
    // Set before checkDeckShape is handed the list: `f` refers to an entry inside result.findings,
    // and later additions could move it.
    f.line = layout.stopLine;
    checkDeckShape(layout, text, nullptr, result.findings);
    result.exitStatus = companion::exitUsage;
    return result;
  }
  result.readable = true;
  Findings& findings = result.findings;
  checkDeckShape(layout, text, deck, findings);
  checkParameters(*deck, layout, findings);
  const CoregionalizationAnalysis analysis = analyseCoregionalization(*deck);
  reportCoregionalization(analysis, *deck, layout, findings);
  // Built once and shared by the data, covariance and neighbourhood checks. The data check stands
  // outside the guard below, so it runs even for a model whose analysis was given up.
  const ProgramModel model(*deck);
  checkData(model, layout, findings);
  // The deck's names of its variables, where it gives them, name the
  // variable to divide beside its number.
  checkFieldWidths(*deck, findings, variableNamesOfText(text, name));
  // A zero range makes the covariances divide by zero: nothing more is
  // worked out from them.
  if (!modelFaults(analysis)) {
    checkDataCovariance(model, settings, findings);
    checkNeighbourhood(model, settings, findings);
  }
  // Decided last, when every group has added its findings. Findings below Error do not count: a
  // deck with three of those and no error still exits with 0.
  result.exitStatus =
      findings.count(Severity::Error) > 0 ? companion::exitFindings : companion::exitSuccess;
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

// The deck is read first and the file is then opened again for its text, which checkRead needs as
// well. After a failed read this second opening also tells a file that cannot be opened from one
// whose contents are at fault; the latter still gets the layout checks.
CheckResult checkDeckFile(const std::string& path, const CheckSettings& settings) {
  InputDeck deck;
  try {
    deck = readDeckFile(path);
  } catch (const RunError& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // Not even opened: the program's report says why.
      CheckResult result;
      result.readFailure = readFailureReport(error);
      result.findings.add("deck-unreadable", "the deck cannot be opened: " + error.description(),
                          "check its name and its permissions");
      result.exitStatus = companion::exitUsage;
      return result;
    }
    std::stringstream text;
    // An empty file inserts no characters, which sets the fail bit of `text` but not an exception;
    // str() then gives an empty string, and that is what gets checked.
    text << in.rdbuf();
    return checkRead(text.str(), path, nullptr, readFailureReport(error), settings);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return checkRead(text.str(), path, &deck, {}, settings);
}

namespace {

// Both the parser and the help text work from this table. An entry added here is accepted at once,
// but has no effect until parseCheck acts on it, because the loop there passes over names it does
// not know. The defaults quoted in the help are plain text and must be kept equal to those in
// CheckSettings.
constexpr companion::OptionDefinition optionDefinitions[] = {
    {"format", '\0', true, "FORMAT", "text (default) or json"},
    {"nodes", '\0', true, "N",
     "judge grids of more than N nodes on N nodes drawn at random (default 20000)"},
    {"exact-limit", '\0', true, "N",
     "judge the data covariance matrix on a random subset of at most N values (default 2500)"},
    {"seed", '\0', true, "N", "seed of the random draws (default 20240601)"},
    perVariableOption,
    {"list-models", '\0', false, "", "list the model codes the program knows and exit"},
    {"list-findings", '\0', false, "",
     "list the finding codes with their severity, meaning and mend, and exit"},
    {"help", 'h', false, "", "show this help and exit"},
    {"version", '\0', false, "", "show the version and exit"},
};

// Zero and negative numbers are refused as misuse. The seed goes through here too, so it lies
// between 1 and the largest int although its field is 64 bits wide.
int32_t positive(std::string_view name, const std::string& text) {
  const int value = companion::parseIntegerOption(name, text);
  if (value < 1)
    throw companion::UsageError("invalid value '" + text + "' for --" + std::string(name) +
                                ": a positive integer is needed");
  return value;
}

}  // namespace

std::string checkHelp() {
  return "Usage: cokmap-check [OPTION]... DECK\n"
         "Check a cokmap input deck and its model of coregionalization before the run.\n"
         "\n" +
         companion::optionHelp(optionDefinitions) +
         "\n"
         "COKMAP_THREADS sets the number of threads that survey the grid nodes (default: all).\n"
         "Exit status: 0 no error found, 1 errors found, 2 the deck could not be read\n"
         "or the command was misused.\n";
}

CheckOptions parseCheck(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(optionDefinitions, arguments);
  CheckOptions options;
  options.request = companion::requestOf(parsed);
  for (const companion::ParsedOption& o : parsed.options) {
    if (o.longName == "list-models") {
      options.listModels = true;
    } else if (o.longName == "list-findings") {
      options.listFindings = true;
    } else if (o.longName == "format") {
      if (o.value == "text")
        options.format = OutputFormat::Text;
      else if (o.value == "json")
        options.format = OutputFormat::Json;
      else
        throw companion::UsageError("invalid format '" + o.value + "': text or json");
    } else if (o.longName == "nodes") {
      options.settings.nodeSample = positive(o.longName, o.value);
    } else if (o.longName == "exact-limit") {
      options.settings.exactLimit = positive(o.longName, o.value);
    } else if (o.longName == "seed") {
      options.settings.seed = static_cast<uint64_t>(positive(o.longName, o.value));
    }
  }
  if (parsed.has(perVariableOption.longName)) {
    options.settings.perVariable = parsePolicyOptions(parsed).perVariable;
  }
  // Help, version and the listings need no deck, so they leave before the operands are checked and
  // deckPath stays empty. Option values have been judged by then: a bad --format is refused even
  // beside --list-models.
  if (options.request != companion::CommandRequest::Run || options.listModels ||
      options.listFindings)
    return options;
  constexpr std::string_view operands[] = {"DECK"};
  // Must come before front(), which is undefined on an empty operand list.
  companion::checkOperands(parsed, operands);
  options.deckPath = parsed.operands.front();
  return options;
}

// When both listings are asked for, the model listing wins. For an unreadable deck the program's
// report goes to `err` while the findings still go to `out`, so JSON output is not mixed with the
// report.
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  if (options.listModels) {
    out << modelListing();
    return companion::exitSuccess;
  }
  if (options.listFindings) {
    out << findingListing();
    return companion::exitSuccess;
  }
  const CheckResult result = checkDeckFile(options.deckPath, options.settings);
  // The program's own report of a deck it cannot read, byte for byte.
  if (!result.readFailure.empty()) err << result.readFailure;
  out << renderResult(result, options.deckPath, options.format);
  // A full disk or closed output may show only when the buffer is written out, hence the flush
  // before the test. A failed write replaces the check's own status with 2, so that lost findings
  // are not taken for a result.
  out.flush();
  if (!out) return companion::exitUsage;
  return result.exitStatus;
}

int checkMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
              std::ostream& err) {
  return companion::runInFrame(
      "cokmap-check", arguments,
      [threads](std::span<const std::string> words) {
        // No option sets the thread count, so it is put in after parsing, over the default of 1.
        CheckOptions options = parseCheck(words);
        options.settings.threads = threads;
        return options;
      },
      checkHelp, [&](const CheckOptions& options) { return runCheck(options, out, err); }, out,
      err);
}

std::string modelListing() {
  std::string text = "code  model      gstat  faults\n";
  for (const ModelEntry& m : modelCatalogue()) {
    std::string name(m.name);
    // Pads short names to nine characters and never cuts long ones: a six-letter name gains three
    // blanks, while one of eleven letters stays whole and pushes its row to the right.
    name.resize(std::max<std::size_t>(name.size(), 9), ' ');
    text += "   " + std::to_string(m.code) + "  " + name + "  " + std::string(m.gstatName) +
            "    " + std::string(m.faults) +
            (m.bounded ? "" : "; no covariance function (unbounded)") + "\n";
  }
  text += "any other code acts as " + std::string(modelEntry(0).name) + "\n";
  return text;
}

// Renders the findings alone; the read failure and the exit status are left to runCheck.
std::string renderResult(const CheckResult& result, const std::string& deckName,
                         OutputFormat format) {
  return format == OutputFormat::Json ? formatJson(result.findings, deckName)
                                      : formatText(result.findings, deckName);
}

}  // namespace cokmap::check
