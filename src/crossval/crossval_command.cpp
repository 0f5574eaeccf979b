/*
 * Carries a cross-validation from the command line to the printed summary. The parser turns the
 * words into options; the run then reads the deck, claims the outputs, estimates the values,
 * writes the files and prints the summary. One validation step serves four cases, leave-one-out or
 * hold-out points, each with or without a variant, through a callback. Helpers turn faults in the
 * deck, at a point or in writing into CommandError, so the run itself has no error codes to pass
 * along. The order matters: outputs are claimed before the long computation, and the summary is
 * printed only after the files have their final names.
 */
#include "crossval/crossval_command.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "check/guard.h"
#include "check/policy_options.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "companion/number_format.h"
#include "companion/output_file.h"
#include "companion/pending_outputs.h"
#include "companion/progress.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "crossval/crossval_pictures.h"
#include "crossval/cv_table.h"
#include "crossval/holdout.h"
#include "crossval/leave_one_out.h"
#include "crossval/summary.h"
#include "crossval/variant_validation.h"
#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "model/derived_model.h"
#include "variants/variant_setup.h"

namespace cokmap::crossval {
namespace {

using companion::CommandError;
using companion::OptionDefinition;
using companion::UsageError;

constexpr std::string_view command = "cokmap-cv";

// This table drives both the parsing and the help text. A new entry has no effect until
// parseCrossValidation, or the policy or variant parser it calls, reads it.
const OptionDefinition optionDefinitions[] = {
    {"output", 'o', true, "FILE", "the table of validated values (default cv.csv)"},
    {"keep-others", '\0', false, {}, "leave out one value at a time, keeping the point's others"},
    {"holdout", '\0', true, "POINTS",
     "validate at the points of POINTS (any OGR source with the variables' fields) instead"},
    {"holdout-x", '\0', true, "NAME", "the hold-out points' X field (default: their geometry)"},
    {"holdout-y", '\0', true, "NAME", "the hold-out points' Y field"},
    {"format", '\0', true, "FORMAT", "the summary on standard output: text (default) or json"},
    {"names", '\0', true, "A,B,...", "the variables' names (default: the deck's, else numbers)"},
    check::perVariableOption,
    check::maxDistanceOption,
    check::minPointsOption,
    variants::driftOption,
    variants::noDriftOption,
    variants::meanOption,
    variants::blockOption,
    variants::blockPointsOption,
    variants::blockQuadratureOption,
    variants::outsideCovariateOption,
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
  // The reports end their lines with CR LF; dropping every CR leaves plain LF.
  std::erase(report, '\r');
  return report;
}

}  // namespace

// Refuses whatever can be judged from the words alone, before the deck is opened. A request other
// than Run returns at once, so the remaining options then keep their defaults and must not be
// relied on.
CrossValidationOptions parseCrossValidation(std::span<const std::string> arguments,
                                            int32_t threads) {
  const companion::ParsedArguments parsed = companion::parseArguments(optionDefinitions, arguments);
  CrossValidationOptions options;
  options.request = companion::requestOf(parsed);
  if (options.request != companion::CommandRequest::Run) return options;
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
  if (const auto names = parsed.last("names")) {
    try {
      options.names = parseNamesOption(*names);
    } catch (const std::invalid_argument& error) {
      // A malformed list arrives as std::invalid_argument and is passed on as a usage error with
      // the same text.
      throw UsageError(error.what());
    }
  }
  options.policy = check::parsePolicyOptions(parsed);
  options.variant = variants::parseVariantOptions(parsed);
  options.keepOthers = parsed.has("keep-others");
  // An absent option and an empty value both become "" here, so only parsed.has() can tell an
  // empty --holdout from none at all.
  options.holdout = parsed.last("holdout").value_or("");
  options.holdoutX = parsed.last("holdout-x").value_or("");
  options.holdoutY = parsed.last("holdout-y").value_or("");
  if (parsed.has("holdout") && options.holdout.empty())
    throw UsageError("--holdout needs a source of points");
  // The two results differ when exactly one of the fields was named.
  if (options.holdoutX.empty() != options.holdoutY.empty())
    throw UsageError("--holdout-x and --holdout-y go together");
  if (!options.holdoutX.empty() && options.holdout.empty())
    throw UsageError("--holdout-x and --holdout-y name fields of --holdout's points");
  // The hold-out points are estimated as grid nodes are, under the deck's
  // rule.
  if (!options.holdout.empty() && !options.policy.isProgramRule())
    throw UsageError(
        "--holdout estimates under the deck's rule; leave out --per-variable, --max-distance "
        "and --min-points");
  if (options.keepOthers && !options.holdout.empty())
    throw UsageError(
        "--keep-others leaves values out of the deck; --holdout validates at other "
        "points");
  // This sees only a drift given on the command line. One recorded in the deck is refused in
  // runCrossValidation, after the deck has been read.
  if (options.keepOthers && !options.variant.drift.empty())
    throw UsageError(
        "--keep-others validates ordinary co-kriging; --drift leaves whole points out");
  if (options.keepOthers && (!options.variant.means.empty() || options.variant.block))
    throw UsageError(
        "--keep-others validates ordinary co-kriging; --mean and --block leave whole points out");
  options.pictures = !parsed.has("no-pictures");
  options.check = !parsed.has("no-check");
  options.force = parsed.has("force");
  options.quiet = parsed.has("quiet");
  constexpr std::string_view operands[] = {"DECK"};
  // front() on the next line needs at least one operand, so the operands have to be checked first.
  companion::checkOperands(parsed, operands);
  options.deck = parsed.operands.front();
  return options;
}

std::string crossValidationHelp() {
  std::string text =
      "Usage: cokmap-cv [OPTION]... DECK\n"
      "Leave-one-out cross-validation of an input deck with the program's own neighbour\n"
      "search, co-kriging systems and solver: each data point in turn is left out and\n"
      "estimated from the others as a grid node at its location would be.\n"
      "\n";
  // The option lines come from the table the parser uses, so help and parser cannot list different
  // options.
  text += companion::optionHelp(optionDefinitions);
  text +=
      "\n"
      "With --holdout POINTS, the points of POINTS are estimated from the deck's samples\n"
      "instead and set against their values, from the fields the variables are named by.\n"
      "\n"
      "--drift, --mean and --block validate a co-kriging variant instead (a deck made by\n"
      "cokmap-deck --drift with its drift unless --no-drift): each point left out whole,\n"
      "its own covariate values as the target's; a point whose system its neighbours\n"
      "cannot resolve is not estimable.\n"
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

// For "out/cv.csv" and two variables the result is "out/cv-1.png" and "out/cv-2.png". Only the
// last extension is dropped, so "run.a.csv" gives "run.a-1.png". Entry k - 1 belongs to variable
// k, which claimOutputs and writeOutputs rely on.
std::vector<std::filesystem::path> picturePaths(const std::filesystem::path& table, int32_t nv) {
  std::vector<std::filesystem::path> paths;
  for (int32_t k = 1; k <= nv; ++k) {
    std::filesystem::path picture = table;
    picture.replace_filename(table.stem().string() + "-" + std::to_string(k) + ".png");
    paths.push_back(picture);
  }
  return paths;
}

namespace {

// The deck is read as the program reads it, traps on: a value beyond the
// single-precision range stops the read with the program's report.
InputDeck readDeckAsTheProgram(const std::string& path) {
  // The handler has to be in place before the scope below enables the traps; with the default
  // action for SIGFPE, the first trapped operation would end the process.
  installFaultHandler();
  try {
    FaultTrapScope traps;
    InputDeck deck = readDeckFile(path);
    // A trapped operation does not stop the read by itself: it finishes with a NaN or an infinity.
    // Without this check such a value could be returned as part of the deck.
    throwIfFaulted();
    return deck;
  } catch (const RunError& error) {
    // A fault before the error is what stopped the read.
    const std::optional<FaultKind> fault = takeFault();
    // The noted fault outlives the FaultTrapScope, whose destructor clears the processor's flags
    // but not the note, so it can still be taken here. It takes precedence over the read error in
    // the report.
    throw CommandError(
        "cannot read the deck:" +
        plainLines(fault ? faultReport(FloatingPointFault(*fault)) : runErrorReport(error)));
  } catch (const FloatingPointFault& fault) {
    throw CommandError("cannot read the deck:" + plainLines(faultReport(fault)));
  }
}

// The names the deck gives its variables; it has just been read whole.
std::vector<std::string> readDeckNames(const std::string& path) {
  try {
    return readVariableNames(path);
  } catch (const RunError& error) {
    throw CommandError("cannot read the deck:" + plainLines(runErrorReport(error)));
  }
}

// One value at a time can be left out only as a missing sample.
void checkValuesCanBeLeftOut(const CrossValidationOptions& options, const InputDeck& deck) {
  // Whole points can be left out whatever their values are, so zeros matter only with
  // --keep-others.
  if (!options.keepOthers) return;
  if (const auto zero = firstOrdinaryZero(deck)) {
    throw CommandError(
        "--keep-others: " + options.deck + " is not undersampled, but point " +
        std::to_string(zero->point) + " has the value 0 for variable " +
        std::to_string(zero->variable) +
        ". A value can be left out only as a zero of an undersampled deck, where every zero"
        " is missing, so no deck the program reads keeps this zero as data while another"
        " value is missing. Leave out whole points (without --keep-others), or set the"
        " deck's undersampled switch to 1 if its zeros are missing samples.");
  }
}

// The table and the pictures, claimed in the job's output group.
struct CvOutputs {
  // These pointers are borrowed: the files belong to the PendingOutputs, whose deque keeps them at
  // the same address while more are added. It must outlive this struct.
  companion::AtomicOutputFile* table = nullptr;
  std::vector<companion::AtomicOutputFile*> pictures;
};

CvOutputs claimOutputs(companion::PendingOutputs& outputs, const CrossValidationOptions& options,
                       int32_t nv) {
  CvOutputs claimed;
  // The table is claimed first and the pictures follow in the order of the variables, which is
  // also the order in which commitAll renames them.
  claimed.table = &outputs.add(options.output);
  if (options.pictures)
    for (const auto& path : picturePaths(options.output, nv))
      claimed.pictures.push_back(&outputs.add(path));
  return claimed;
}

// The validation itself (the leave-one-out, or the hold-out points'), with
// a progress line once it has lasted; `located` holds the points validated.
std::vector<ValidatedValue> validateValues(
    const CrossValidationOptions& options, const DerivedModel& located,
    const std::function<std::vector<ValidatedValue>(const LeaveOneOutSettings&)>& validate,
    LeaveOneOutSettings settings) {
  companion::ProgressLine progress = companion::ProgressLine::forStandardError(options.quiet);
  const auto start = std::chrono::steady_clock::now();
  bool progressShown = false;
  if (progress.enabled()) {
    // The callback refers to this function's locals. `settings` is a copy, so the caller's
    // settings never hold a callback that outlives them.
    settings.progress = [&](int64_t done, int64_t total) {
      // With the delay of 2 s, a call after 1.5 s prints nothing and one after 2.1 s prints the
      // marks passed so far. Once the line has appeared the clock is no longer read.
      if (!progressShown && std::chrono::steady_clock::now() - start < progressDelay) return;
      progressShown = true;
      progress.update(done, total);
    };
  }
  std::vector<ValidatedValue> values;
  try {
    values = validate(settings);
  } catch (const PointFault& fault) {
    // The fault's point number counts within `located`, which in a hold-out run is the model of
    // the hold-out points. Looking it up in the deck's model would report another point's
    // coordinates.
    const DataPoint& point = located.point(fault.point());
    throw CommandError(
        std::string(options.holdout.empty() ? "" : "hold-out ") + "point " +
            std::to_string(fault.point()) + " (X " + companion::formatRoundTrip(point.x) + ", Y " +
            companion::formatRoundTrip(point.y) +
            "): its estimate raises a floating-point fault, as a grid node there stops the"
            " program; nothing written" +
            plainLines(faultReport(fault.fault())),
        companion::exitFindings);
  } catch (const MissingHoldoutCovariate& missing) {
    // Caught ahead of the general clause so that the message can name the option that lets the run
    // go on.
    throw CommandError(std::string(missing.what()) +
                       "; nothing written (--outside-covariate nodata makes such points not "
                       "estimable)");
  } catch (const std::exception& error) {
    throw CommandError(
        std::string(options.holdout.empty() ? "the leave-one-out" : "the hold-out validation") +
            " failed: " + std::string(error.what()) + "; nothing written",
        companion::exitFindings);
  }
  // finish() prints the remaining marks, so a run too short to have shown the line must skip it.
  if (progressShown) progress.finish();
  return values;
}

// The table and the pictures written, then all renamed together.
void writeOutputs(companion::PendingOutputs& outputs, const CvOutputs& claimed,
                  const DerivedModel& model, std::span<const ValidatedValue> values,
                  const std::vector<std::string>& names, const std::string& deckName) {
  try {
    writeCvTable(claimed.table->stream(), model, values, names);
    // Without pictures the list is empty and the loop does not run.
    for (int32_t k = 1; k <= static_cast<int32_t>(claimed.pictures.size()); ++k) {
      // `names` may be shorter than the number of variables or hold empty entries: with one name,
      // variable 2 is titled "Variable 2". The size is tested first because names[k - 1] is not
      // range-checked.
      const bool named = static_cast<size_t>(k) <= names.size() && !names[k - 1].empty();
      writeVariablePicture(claimed.pictures[k - 1]->stream(), model, values, k,
                           named ? names[k - 1] : "Variable " + std::to_string(k), deckName);
    }
    outputs.commitAll();
  } catch (const std::exception& error) {
    // Files not yet committed when this is thrown are removed as the caller's PendingOutputs goes
    // out of scope.
    throw CommandError(error.what());
  }
}

}  // namespace

// Whatever can stop the job cheaply (the deck, the variant, the names, existing outputs) is
// settled before the estimation starts. `out` receives the summary alone, while warnings and
// counts go to `notes`, so JSON on `out` is not mixed with other text.
void runCrossValidation(const CrossValidationOptions& options, std::ostream& out,
                        std::ostream& notes) {
  const InputDeck deck = readDeckAsTheProgram(options.deck);
  if (options.check) {
    check::requireSoundDeck(options.deck, "nothing written (--no-check validates it anyway)");
  } else {
    notes << command << ": --no-check: " << options.deck
          << " is validated without the check's analysis\n";
  }
  const DerivedModel model(deck);
  const int32_t nv = model.variableCount();
  std::optional<variants::VariantSetup> variant;
  try {
    // An empty result means a validation without a variant, and the later uses of `variant` test
    // for that.
    variant = variants::setUpVariant(options.variant, options.deck, deck, !options.holdout.empty());
    // A clash between the variant and the neighbourhood options is thrown here so that the catch
    // below words it like a failed set-up.
    if (variant)
      if (const auto problem = variants::neighbourhoodProblem(variant->variant, options.policy))
        throw std::invalid_argument(*problem);
    if (variant)
      for (const std::string& warning : variant->warnings)
        notes << command << ": warning: " << warning << "\n";
  } catch (const std::exception& error) {
    throw CommandError(std::string(error.what()) + "; nothing written");
  }
  // The parser has already refused --drift with --keep-others, but a drift can also come from the
  // deck itself, which is known only now. substr(2) drops the first two characters of the clause.
  if (variant && options.keepOthers)
    throw CommandError("--keep-others validates ordinary co-kriging, but " + options.deck +
                       " records a drift (" + variants::variantSummaryClause(*variant).substr(2) +
                       "): give --no-drift, or leave whole points out; nothing written");
  if (options.holdout.empty()) checkValuesCanBeLeftOut(options, deck);
  std::vector<std::string> names = options.names;
  // Names from --names win over the deck's own, and only they are counted against the number of
  // variables here.
  if (names.empty()) {
    names = readDeckNames(options.deck);
  } else if (const std::string problem = namesCountProblem(names, nv); !problem.empty()) {
    throw CommandError(problem);
  }

  // Every output is claimed before the work, so an existing one stops the
  // job at once; none appears unless all are written.
  companion::PendingOutputs outputs(options.force);
  const CvOutputs claimed = claimOutputs(outputs, options, nv);

  // The points validated: the deck's own, or the hold-out points (as a
  // deck of their own beside its tables).
  const InputDeck holdout =
      options.holdout.empty()
          ? InputDeck{}
          : readHoldout({options.holdout, options.holdoutX, options.holdoutY}, deck, names);
  // The model is built from `holdout`, which is declared before it and therefore outlives it.
  const std::optional<DerivedModel> holdoutModel =
      options.holdout.empty() ? std::nullopt : std::optional<DerivedModel>(std::in_place, holdout);
  const DerivedModel& located = holdoutModel ? *holdoutModel : model;

  // The index covers the deck's model even in a hold-out run: the samples come from the deck,
  // while `located` supplies the points to be estimated and their true values.
  const NeighbourIndex index(model);
  LeaveOneOutSettings settings;
  settings.removal = options.keepOthers ? Removal::OneValue : Removal::WholePoint;
  settings.threads = options.threads;
  settings.policy = options.policy;
  VariantProblems problems;
  const std::vector<ValidatedValue> values = validateValues(
      options, located,
      [&](const LeaveOneOutSettings& s) {
        // `s` is the copy that validateValues has given its progress callback; passing the outer
        // `settings` instead would lose the progress line. Only the variant functions receive
        // `problems`.
        if (variant)
          return holdoutModel ? variantHoldout(index, holdout, *variant, s, problems)
                              : variantLeaveOneOut(index, *variant, s, problems);
        return holdoutModel ? validateHoldout(index, holdout, s) : leaveOneOut(index, s);
      },
      settings);
  // A count of 1 prints "1 point", 3 prints "3 points", and zero prints nothing.
  auto note = [&](int64_t count, const std::string& why) {
    if (count > 0)
      notes << command << ": " << count << (count == 1 ? " point " : " points ") << why
            << " (not estimable)\n";
  };
  note(problems.tooFewNeighbours, "with too few neighbours to solve");
  note(problems.singularSystems, "whose system its neighbours cannot resolve");
  note(problems.outsideCovariate, "without a covariate value");

  // Computed before anything is renamed, so an exception here still leaves no output behind.
  const std::vector<VariableSummary> summaries = summarize(values, nv);
  // The files take their final names here, before the summary is printed; if printing then fails,
  // they stay in place.
  writeOutputs(outputs, claimed, located, values, names, options.deck);

  // The values are given by position, so their order has to follow SummaryHeading. The point count
  // is that of the validated points: in a hold-out run, the hold-out points and not the deck's.
  const SummaryHeading heading{
      options.deck,
      located.pointCount(),
      nv,
      settings.removal,
      names,
      policyOptions(options.policy),
      options.holdout,
      variant ? variants::variantSummaryClause(*variant).substr(2) : std::string()};
  if (options.format == SummaryFormat::Json) {
    writeSummaryJson(out, heading, summaries);
  } else {
    writeSummaryText(out, heading, summaries);
  }
  // Buffered text may fail only when it is written out, for example on a full disk, so the stream
  // is flushed before its state is tested.
  out.flush();
  if (!out) throw CommandError("cannot write the summary to the standard output");
}

// Hands the parser, the help text and the job to runInFrame as callables. The parser callable
// takes only the words, so the thread count reaches it by capture, and `err` doubles as the stream
// for the run's notes.
int crossValidationMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
                        std::ostream& err) {
  return companion::runInFrame(
      command, arguments,
      [threads](std::span<const std::string> words) {
        return parseCrossValidation(words, threads);
      },
      crossValidationHelp,
      [&](const CrossValidationOptions& options) {
        runCrossValidation(options, out, err);
        return companion::exitSuccess;
      },
      out, err);
}

}  // namespace cokmap::crossval
