/*
 * Reads the command line of cokmap-deck into a DeckOptions and runs the deck maker with it.
 * deckMain hands parseDeck and deckHelp to the companion frame; parseDeck splits the arguments
 * against the option table, then one function each fills in the grid, model and sampling options.
 * Faults that the borrowed parsers throw as DeckError or std::invalid_argument are rethrown as
 * UsageError with the same words. The drift is parsed last, because it needs the number of
 * variables.
 */
#include "deckmaker/command_line.h"

#include <array>
#include <charconv>
#include <optional>
#include <ostream>
#include <sstream>

#include "companion/cli.h"
#include "companion/command_frame.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/deck_maker.h"
#include "variants/drift_spec.h"

namespace cokmap::deckmaker {
namespace {

using companion::OptionDefinition;
using companion::UsageError;

// Both the parser and the help text read this table. Its size is written out: a row more than 32
// does not compile, while a size set too high would leave an empty row at the end. The long names
// are repeated as plain strings in the lookups below, so renaming an option means changing both
// places.
constexpr std::array<OptionDefinition, 32> optionDefinitions{{
    {"vars", '\0', true, "A,log(B),...",
     "the variables, in order: 1 to 5 fields or SQL expressions"},
    {"x", '\0', true, "NAME", "the X coordinate field (default: the point geometry)"},
    {"y", '\0', true, "NAME", "the Y coordinate field"},
    {"layer", '\0', true, "NAME", "the source's layer (default: the first)"},
    {"crs", '\0', true, "TEXT",
     "the coordinates' CRS (EPSG:21781, WKT; default: the samples' own), recorded in the deck"},
    {"cell", '\0', true, "SIZE|DX,DY", "grid cell (default: about 100 cells on the longer side)"},
    {"extent", '\0', true, "XMIN,YMIN,XMAX,YMAX",
     "grid extent (default: the samples' box in whole cells)"},
    {"cutoff", '\0', true, "D", "variogram cutoff (default: a third of the box diagonal)"},
    {"width", '\0', true, "W", "variogram bin width (default: cutoff / 15)"},
    {"model", '\0', true, "M[,M...]", "Sph, Gau or Lin, for all or per variable (default Sph)"},
    {"independent", '\0', false, "", "fit every variogram on its own, then analyse the set"},
    {"drift", '\0', true, "[K:]TERMS",
     "variograms of the residuals of the trend on x,y,x2,xy,y2 or covariates NAME[=RASTER] "
     "(repeatable)"},
    {"range", '\0', true, "D", "hold the range at D instead of fitting it (not for Lin)"},
    {"range-fit", '\0', true, "first|joint|scaled",
     "the common range: the first variable's own (default), or the best for all"},
    {"influence", '\0', true, "D", "search distance of every variable (default: the range)"},
    {"directions", '\0', true, "N|A1,A2,...",
     "directional variograms: N even directions, or angles from east (tolerance 90/N)"},
    {"anisotropy", '\0', true, "auto|ANGLE,RATIO|none",
     "fit the anisotropy to the directional variograms, or hold it (default none)"},
    {"nodata", '\0', true, "V[,V...]",
     "values taken as missing, for all or per variable (none: no code); empty, NA and NaN are "
     "missing already"},
    {"duplicates", '\0', true, "error|mean|first|last",
     "samples at one location: refused (default), their mean, the first or the last"},
    {"merge-duplicates", '\0', true, "mean|first", "the older spelling of --duplicates"},
    {"plot", '\0', true, "FILE.png", "picture of the variograms and their models"},
    {"plot-pair-sums", '\0', false, "",
     "the picture shows the variograms of the pair sums the deck holds, not gstat's layout"},
    {"variograms", '\0', true, "FILE.csv",
     "the numbers: variogram,np,dist,gamma,fitted,direction,alpha"},
    {"variogram-map", '\0', true, "FILE.png",
     "the variogram map of each variable (gstat's map = TRUE) with the range ellipse"},
    {"variogram-map-csv", '\0', true, "FILE.csv", "its numbers: variable,dx,dy,np,gamma"},
    {"max-pairs", '\0', true, "N|unlimited",
     "the most pair visits the variograms may take, 0: no limit (default 1e9)"},
    {"subsample", '\0', true, "N", "compute the variograms from N samples drawn at random"},
    {"seed", '\0', true, "S", "the seed of --subsample's draw (default 1)"},
    {"force", '\0', false, "", "replace existing output files"},
    {"quiet", 'q', false, "", "print nothing but errors"},
    {"help", 'h', false, "", "show this help"},
    {"version", '\0', false, "", "show the version"},
}};

// The values keep the order typed, which callers rely on to tell DX from DY and XMIN from YMIN.
// How many there must be is left to the caller.
std::vector<double> numberList(const std::string& option, const std::string& text) {
  std::vector<double> values;
  std::string item;
  std::istringstream stream(text);
  while (std::getline(stream, item, ',')) {
    double value = 0;
    if (!parseNumber(item, value))
      throw UsageError(option + ": \"" + item + "\" is not a number (in \"" + text + "\")");
    values.push_back(value);
  }
  // getline yields no item for an empty text, nor one after a closing comma, so without this check
  // "10," would pass as the single number 10.
  if (text.empty() || text.back() == ',')
    throw UsageError(option + ": a number is missing in \"" + text + "\"");
  return values;
}

// Parsing goes through the list, so "3,4" is reported as more than one number and "3x" as no
// number at all.
double oneNumber(const std::string& option, const std::string& text) {
  const auto values = numberList(option, text);
  if (values.size() != 1) throw UsageError(option + ": expects one number, got \"" + text + "\"");
  return values.front();
}

// A whole number of at least `least`, in plain digits.
int64_t wholeNumber(const std::string& option, const std::string& text, int64_t least) {
  // from_chars accepts no leading blank or plus sign and stops at the first character that does
  // not fit. Comparing its end with the end of the text therefore refuses "12a" and "1e3", and a
  // number too large for 64 bits comes back as an error, not as a wrapped value.
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < least)
    throw UsageError(option + ": \"" + text + "\" is not a whole number of at least " +
                     std::to_string(least));
  return value;
}

// A positive count (digits or an exponent, as 2.5e9), or 0 or "unlimited"
// for no limit.
std::optional<double> pairBudgetOf(const std::string& text) {
  if (text == "unlimited") return std::nullopt;
  double value = 0;
  if (!parseNumber(text, value) || value < 0)
    throw UsageError("--max-pairs: \"" + text + "\" is not a count of pair visits, 0 or unlimited");
  // Zero is the other spelling of no limit and must not be passed on as a budget of no visits.
  if (value == 0) return std::nullopt;
  return value;
}

// --cell and --extent.
void gridOptions(const companion::ParsedArguments& parsed, DeckOptions& o) {
  if (auto text = parsed.last("cell")) {
    // A single number makes square cells: "50" becomes 50 by 50, "50,25" stays 50 by 25.
    const auto v = numberList("--cell", *text);
    if (v.size() == 1)
      o.cell = std::array<double, 2>{v[0], v[0]};
    else if (v.size() == 2)
      o.cell = std::array<double, 2>{v[0], v[1]};
    else
      throw UsageError("--cell: expects SIZE or DX,DY, got \"" + *text + "\"");
  }
  if (auto text = parsed.last("extent")) {
    const auto v = numberList("--extent", *text);
    if (v.size() != 4)
      throw UsageError("--extent: expects XMIN,YMIN,XMAX,YMAX, got \"" + *text + "\"");
    o.extent = std::array<double, 4>{v[0], v[1], v[2], v[3]};
  }
}

// The models and how they are fitted: --model, --range-fit, --directions
// and --anisotropy.
void modelOptions(const companion::ParsedArguments& parsed, DeckOptions& o) {
  if (auto text = parsed.last("model")) {
    std::string item;
    std::istringstream stream(*text);
    while (std::getline(stream, item, ',')) {
      VariogramModel kind;
      if (!parseVariogramModel(item, kind))
        throw UsageError("--model: \"" + item + "\" is not Sph, Gau or Lin");
      // The kinds are kept in the order typed. Their number is not compared with that of the
      // variables here, since parseDeck reads --vars only later.
      o.models.push_back(kind);
    }
    // An empty text gives the loop no item to reject, so that case is caught here.
    if (o.models.empty()) throw UsageError("--model: no model named");
  }
  if (auto text = parsed.last("range-fit")) {
    if (!parseRangeFit(*text, o.rangeFit))
      throw UsageError("--range-fit: \"" + *text + "\" is not first, joint or scaled");
  }
  // parseAnisotropy throws DeckError for a text it cannot read; the rethrow makes it a UsageError
  // like the other faults of the command line.
  try {
    if (auto text = parsed.last("directions"))
      o.directions = directionsFrom(numberList("--directions", *text), *text);
    if (auto text = parsed.last("anisotropy")) o.anisotropy = parseAnisotropy(*text);
  } catch (const DeckError& e) {
    throw UsageError(e.what());
  }
}

// What is done with the samples: --duplicates (or --merge-duplicates),
// --nodata, --crs, --max-pairs, --subsample and --seed.
void samplingOptions(const companion::ParsedArguments& parsed, DeckOptions& o) {
  // The last of --duplicates and its older spelling decides.
  for (const companion::ParsedOption& option : parsed.options) {
    // Going through the options in the order typed is what lets the later of two spellings win;
    // asking for the last of each name would lose the order between them. Each occurrence is also
    // checked, so a bad value is refused even when a later one would override it.
    const bool older = option.longName == "merge-duplicates";
    if (!older && option.longName != "duplicates") continue;
    const std::string& text = option.value;
    // The older spelling knows only mean and first. For it, "last" and "error" fall through to the
    // final branch, whose message names just the values that spelling takes.
    if (text == "mean")
      o.duplicates = DuplicateRule::Mean;
    else if (text == "first")
      o.duplicates = DuplicateRule::First;
    else if (!older && text == "last")
      o.duplicates = DuplicateRule::Last;
    else if (!older && text == "error")
      o.duplicates = DuplicateRule::Refuse;
    else
      throw UsageError(older ? "--merge-duplicates: \"" + text + "\" is not mean or first"
                             : "--duplicates: \"" + text + "\" is not error, mean, first or last");
  }
  try {
    if (auto text = parsed.last("nodata")) o.nodata = parseNodata(*text);
  } catch (const DeckError& e) {
    throw UsageError(e.what());
  }
  o.crs = parsed.last("crs").value_or("");
  // value_or has made a missing option and an empty one look the same, so has() is needed to
  // refuse only the empty one.
  if (parsed.has("crs") && o.crs.empty()) throw UsageError("--crs needs a CRS");
  if (auto text = parsed.last("max-pairs")) o.pairBudget = pairBudgetOf(*text);
  // At least 2, because a single sample forms no pair and a variogram is made of pairs.
  if (auto text = parsed.last("subsample")) o.subsample = wholeNumber("--subsample", *text, 2);
  // The lower bound of 0 means that the cast to unsigned cannot change the value.
  if (auto text = parsed.last("seed"))
    o.seed = static_cast<uint64_t>(wholeNumber("--seed", *text, 0));
}

}  // namespace

// The options' part is generated from the table, so a new row appears without an edit here. The
// exit statuses are plain text and must be kept in step with what the program returns.
std::string deckHelp() {
  return "Usage: cokmap-deck [options] SAMPLES DECK\n"
         "Reads samples from a vector source (CSV, GeoPackage, shapefile, ...), computes and\n"
         "fits their variograms and writes the input deck DECK for cokmap.\n\n" +
         companion::optionHelp(optionDefinitions) +
         "\nExit status: 0 done; 1 deck written, but the analysis of independently fitted\n"
         "models has findings; 2 bad usage or input (nothing written).\n";
}

DeckOptions parseDeck(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(optionDefinitions, arguments);
  DeckOptions o;
  o.request = companion::requestOf(parsed);
  // A call for the help or the version leaves here, before the checks on the operands and --vars
  // that it need not satisfy.
  if (o.request != companion::CommandRequest::Run) return o;
  o.force = parsed.has("force");
  o.quiet = parsed.has("quiet");
  o.independent = parsed.has("independent");
  o.pairSumPanels = parsed.has("plot-pair-sums");
  o.source.xField = parsed.last("x").value_or("");
  o.source.yField = parsed.last("y").value_or("");
  o.source.layer = parsed.last("layer").value_or("");
  o.plotPath = parsed.last("plot").value_or("");
  o.variogramsPath = parsed.last("variograms").value_or("");
  o.variogramMapPath = parsed.last("variogram-map").value_or("");
  o.variogramMapCsvPath = parsed.last("variogram-map-csv").value_or("");
  // These numbers are assigned only when typed; otherwise DeckOptions keeps its own default.
  if (auto v = parsed.last("cutoff")) o.cutoff = oneNumber("--cutoff", *v);
  if (auto v = parsed.last("width")) o.width = oneNumber("--width", *v);
  if (auto v = parsed.last("range")) o.range = oneNumber("--range", *v);
  if (auto v = parsed.last("influence")) o.influence = oneNumber("--influence", *v);
  gridOptions(parsed, o);
  modelOptions(parsed, o);
  samplingOptions(parsed, o);
  constexpr std::string_view operands[] = {"SAMPLES", "DECK"};
  // Must come before the operands are indexed below, since reading past the end of a shorter list
  // would be undefined.
  companion::checkOperands(parsed, operands);
  o.source.path = parsed.operands[0];
  o.deckPath = parsed.operands[1];
  const auto vars = parsed.last("vars");
  // One message serves both a missing --vars and an empty one, because there is no default choice
  // of variables.
  if (!vars || vars->empty()) throw UsageError("--vars: name the variables (up to five fields)");
  try {
    o.source.variables = parseVariableList(*vars);
  } catch (const DeckError& e) {
    throw UsageError(e.what());
  }
  std::vector<std::string> drift;
  // The option is repeatable, so all its values are gathered in the order typed, where last()
  // would keep just one.
  for (const companion::ParsedOption& option : parsed.options)
    if (option.longName == "drift") drift.push_back(option.value);
  // parseDrift reports a bad term as std::invalid_argument, unlike the parsers above, hence the
  // different catch.
  try {
    o.drift = variants::parseDrift(drift, static_cast<int32_t>(o.source.variables.size()));
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  return o;
}

int deckMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  // parseDeck and deckHelp are passed as functions, not called here, so that parsing and whatever
  // it throws happen inside the frame. The lambda may hold the streams by reference because it is
  // used only during this call.
  return companion::runInFrame(
      "cokmap-deck", arguments, parseDeck, deckHelp,
      [&](const DeckOptions& options) { return runDeckMaker(options, out, err); }, out, err);
}

}  // namespace cokmap::deckmaker
