#include "crossval/crossval_command.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>

#include "check/guard.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "companion/number_format.h"
#include "companion/output_file.h"
#include "companion/progress.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "crossval/crossval_pictures.h"
#include "crossval/cv_table.h"
#include "crossval/leave_one_out.h"
#include "crossval/summary.h"
#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "model/derived_model.h"

namespace cokmap::crossval {
namespace {

using companion::OptionDefinition;
using companion::UsageError;

constexpr std::string_view command = "cokmap-cv";

const OptionDefinition optionDefinitions[] = {
    {"output", 'o', true, "FILE", "the table of validated values (default cv.csv)"},
    {"keep-others", '\0', false, {}, "leave out one value at a time, keeping the point's others"},
    {"format", '\0', true, "FORMAT", "the summary on standard output: text (default) or json"},
    {"no-pictures", '\0', false, {}, "write no pictures"},
    {"no-check",
     '\0',
     false,
     {},
     "validate without running the check's analysis of the deck first"},
    {"force", 'f', false, {}, "overwrite existing outputs"},
    {"quiet", 'q', false, {}, "no progress line"},
    {"help", 'h', false, {}, "show this help and exit"},
    {"version", 'V', false, {}, "show the version and exit"},
};

// A progress line only for a run that lasts: it starts once the job has
// taken this long.
constexpr auto progressDelay = std::chrono::seconds(2);

// A report of the program, in its own words, with this command's line ends.
std::string plainLines(std::string report) {
  std::erase(report, '\r');
  return report;
}

}  // namespace

CrossValidationCommand parseCrossValidationCommand(std::span<const std::string> arguments,
                                                   int32_t threads) {
  const companion::ParsedArguments parsed = companion::parseArguments(optionDefinitions, arguments);
  CrossValidationCommand result;
  result.action = companion::requestOf(parsed);
  if (result.action != CrossValidationCommand::Action::Run) return result;
  CrossValidationOptions& options = result.options;
  options.threads = threads;
  if (const auto output = parsed.last("output")) {
    if (output->empty()) throw UsageError("empty file name for --output");
    options.output = *output;
  }
  if (const auto format = parsed.last("format")) {
    if (*format == "text") {
      options.format = SummaryFormat::Text;
    } else if (*format == "json") {
      options.format = SummaryFormat::Json;
    } else {
      throw UsageError("invalid format '" + *format + "' for --format (text or json)");
    }
  }
  options.keepOthers = parsed.has("keep-others");
  options.pictures = !parsed.has("no-pictures");
  options.check = !parsed.has("no-check");
  options.force = parsed.has("force");
  options.quiet = parsed.has("quiet");
  if (parsed.operands.empty()) throw UsageError("no input deck given");
  if (parsed.operands.size() > 1)
    throw UsageError("one input deck only: '" + parsed.operands[1] + "' is a second one");
  options.deck = parsed.operands.front();
  return result;
}

std::string crossValidationHelp() {
  std::string text =
      "Usage: cokmap-cv [OPTION]... DECK\n"
      "Leave-one-out cross-validation of an input deck with the program's own neighbour\n"
      "search, co-kriging systems and solver: each data point in turn is left out and\n"
      "estimated from the others as a grid node at its location would be.\n"
      "\n";
  text += companion::optionHelp(optionDefinitions);
  text +=
      "\n"
      "Writes the table FILE (one record per validated value), a picture per variable\n"
      "beside it (FILE's stem, '-', the variable's number, '.png') and the summary on\n"
      "standard output. COKMAP_THREADS sets the number of threads (default: all).\n"
      "\n"
      "The check's analysis of DECK runs first: with an error it prints the findings\n"
      "and writes nothing.\n"
      "\n"
      "Exit status: 0 done; 1 the check found errors in DECK, or an estimate raised a\n"
      "floating-point fault (nothing written); 2 a wrong command line, a deck that cannot be read, "
      "or an output\n"
      "that cannot be written.\n";
  return text;
}

std::vector<std::filesystem::path> picturePaths(const std::filesystem::path& table, int32_t nv) {
  std::vector<std::filesystem::path> paths;
  for (int32_t k = 1; k <= nv; ++k) {
    std::filesystem::path picture = table;
    picture.replace_filename(table.stem().string() + "-" + std::to_string(k) + ".png");
    paths.push_back(picture);
  }
  return paths;
}

int runCrossValidation(const CrossValidationOptions& options, std::ostream& out,
                       std::ostream& err) {
  // The deck is read as the program reads it, traps on: a value beyond the
  // single-precision range stops the read with the program's report.
  installFaultHandler();
  std::optional<InputDeck> deck;
  try {
    FaultTrapScope traps;
    deck = readDeckFile(options.deck);
  } catch (const RunError& error) {
    err << command << ": cannot read the deck:" << plainLines(runErrorReport(error));
    return companion::exitUsage;
  } catch (const FloatingPointFault& fault) {
    err << command << ": cannot read the deck:" << plainLines(faultReport(fault));
    return companion::exitUsage;
  }
  if (!options.check) {
    err << command << ": --no-check: " << options.deck
        << " is validated without the check's analysis\n";
  } else {
    try {
      check::requireSoundDeck(options.deck, "nothing written (--no-check validates it anyway)");
    } catch (const check::DeckRejected& rejected) {
      err << command << ": " << rejected.what() << "\n";
      return companion::exitFindings;
    }
  }
  const DerivedModel model(*deck);
  const int32_t nv = model.variableCount();
  if (options.keepOthers) {
    if (const auto zero = firstOrdinaryZero(*deck)) {
      err << command << ": --keep-others: " << options.deck << " is not undersampled, but point "
          << zero->point << " has the value 0 for variable " << zero->variable
          << ". A value can be left out only as a zero of an undersampled deck, where every zero"
             " is missing, so no deck the program reads keeps this zero as data while another"
             " value is missing. Leave out whole points (without --keep-others), or set the"
             " deck's undersampled switch to 1 if its zeros are missing samples.\n";
      return companion::exitUsage;
    }
  }

  // Every output is claimed before the work, so an existing one stops the
  // job at once; none appears unless all are written.
  std::unique_ptr<companion::AtomicOutputFile> table;
  std::vector<companion::AtomicOutputFile> pictures;
  try {
    table = std::make_unique<companion::AtomicOutputFile>(options.output, options.force);
    if (options.pictures)
      for (const auto& path : picturePaths(options.output, nv))
        pictures.emplace_back(path, options.force);
  } catch (const companion::OutputFileError& error) {
    err << command << ": " << error.what() << "\n";
    return companion::exitUsage;
  }

  const NeighbourIndex index(model);
  LeaveOneOutSettings settings;
  settings.removal = options.keepOthers ? Removal::OneValue : Removal::WholePoint;
  settings.threads = options.threads;
  companion::ProgressLine progress = companion::ProgressLine::forStandardError(options.quiet);
  const auto start = std::chrono::steady_clock::now();
  bool progressShown = false;
  if (progress.enabled()) {
    settings.progress = [&](int64_t done, int64_t total) {
      if (!progressShown && std::chrono::steady_clock::now() - start < progressDelay) return;
      progressShown = true;
      progress.update(done, total);
    };
  }
  std::vector<ValidatedValue> values;
  try {
    values = leaveOneOut(index, settings);
  } catch (const PointFault& fault) {
    const DataPoint& point = model.point(fault.point());
    err << command << ": point " << fault.point() << " (X " << companion::formatRoundTrip(point.x)
        << ", Y " << companion::formatRoundTrip(point.y)
        << "): its estimate raises a floating-point fault, as a grid node there stops the program;"
           " nothing written"
        << plainLines(faultReport(fault.fault()));
    return companion::exitFindings;
  } catch (const std::exception& error) {
    err << command << ": the leave-one-out failed: " << error.what() << "; nothing written\n";
    return companion::exitFindings;
  }
  if (progressShown) progress.finish();

  const std::vector<VariableSummary> summaries = summarize(values, nv);
  try {
    writeCvTable(table->stream(), model, values);
    for (int32_t k = 1; k <= static_cast<int32_t>(pictures.size()); ++k)
      writeVariablePicture(pictures[k - 1].stream(), model, values, k, options.deck);
    table->commit();
    for (auto& picture : pictures) picture.commit();
  } catch (const std::exception& error) {
    err << command << ": " << error.what() << "\n";
    return companion::exitUsage;
  }

  const SummaryHeading heading{options.deck, model.pointCount(), nv, settings.removal};
  if (options.format == SummaryFormat::Json) {
    writeSummaryJson(out, heading, summaries);
  } else {
    writeSummaryText(out, heading, summaries);
  }
  out.flush();
  if (!out) {
    err << command << ": cannot write the summary to the standard output\n";
    return companion::exitUsage;
  }
  return companion::exitSuccess;
}

int crossValidationMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
                        std::ostream& err) {
  CrossValidationCommand parsed;
  const companion::CommandFrame frame{command,
                                      [&] {
                                        parsed = parseCrossValidationCommand(arguments, threads);
                                        return parsed.action;
                                      },
                                      crossValidationHelp,
                                      [&] { return runCrossValidation(parsed.options, out, err); }};
  return companion::runCommandFrame(frame, out, err);
}

}  // namespace cokmap::crossval
