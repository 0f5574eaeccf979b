#include "deckmaker/command_line.h"

#include <array>
#include <ostream>
#include <sstream>

#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

using companion::OptionDefinition;

constexpr std::array<OptionDefinition, 25> optionDefinitions{{
    {"vars", '\0', true, "A,log(B),...", "the variables, in order: 1 to 5 numeric fields"},
    {"x", '\0', true, "NAME", "the X coordinate field (default: the point geometry)"},
    {"y", '\0', true, "NAME", "the Y coordinate field"},
    {"layer", '\0', true, "NAME", "the source's layer (default: the first)"},
    {"cell", '\0', true, "SIZE|DX,DY", "grid cell (default: about 100 cells on the longer side)"},
    {"extent", '\0', true, "XMIN,YMIN,XMAX,YMAX",
     "grid extent (default: the samples' box in whole cells)"},
    {"cutoff", '\0', true, "D", "variogram cutoff (default: a third of the box diagonal)"},
    {"width", '\0', true, "W", "variogram bin width (default: cutoff / 15)"},
    {"model", '\0', true, "M[,M...]", "Sph, Gau or Lin, for all or per variable (default Sph)"},
    {"independent", '\0', false, "", "fit every variogram on its own, then analyse the set"},
    {"range", '\0', true, "D", "hold the range at D instead of fitting it (not for Lin)"},
    {"range-fit", '\0', true, "first|joint|scaled",
     "the common range: the first variable's own (default), or the best for all"},
    {"influence", '\0', true, "D", "search distance of every variable (default: the range)"},
    {"directions", '\0', true, "N|A1,A2,...",
     "directional variograms: N even directions, or angles from east (tolerance 90/N)"},
    {"anisotropy", '\0', true, "auto|ANGLE,RATIO|none",
     "fit the anisotropy to the directional variograms, or hold it (default none)"},
    {"merge-duplicates", '\0', true, "mean|first", "resolve samples at one location"},
    {"plot", '\0', true, "FILE.png", "picture of the variograms and their models"},
    {"plot-pair-sums", '\0', false, "",
     "the picture shows the variograms of the pair sums the deck holds, not gstat's layout"},
    {"variograms", '\0', true, "FILE.csv",
     "the numbers: variogram,np,dist,gamma,fitted,direction,alpha"},
    {"variogram-map", '\0', true, "FILE.png",
     "the variogram map of each variable (gstat's map = TRUE) with the range ellipse"},
    {"variogram-map-csv", '\0', true, "FILE.csv", "its numbers: variable,dx,dy,np,gamma"},
    {"force", '\0', false, "", "replace existing output files"},
    {"quiet", 'q', false, "", "print nothing but errors"},
    {"help", 'h', false, "", "show this help"},
    {"version", '\0', false, "", "show the version"},
}};

std::vector<double> numberList(const std::string& option, const std::string& text) {
  std::vector<double> values;
  std::string item;
  std::istringstream stream(text);
  while (std::getline(stream, item, ',')) {
    double value = 0;
    if (!parseNumber(item, value))
      throw DeckError(option + ": \"" + item + "\" is not a number (in \"" + text + "\")");
    values.push_back(value);
  }
  if (text.empty() || text.back() == ',')
    throw DeckError(option + ": a number is missing in \"" + text + "\"");
  return values;
}

double oneNumber(const std::string& option, const std::string& text) {
  const auto values = numberList(option, text);
  if (values.size() != 1) throw DeckError(option + ": expects one number, got \"" + text + "\"");
  return values.front();
}

}  // namespace

std::string usageText() {
  return "Usage: cokmap-deck [options] SAMPLES DECK\n"
         "Reads samples from a vector source (CSV, GeoPackage, shapefile, ...), computes and\n"
         "fits their variograms and writes the input deck DECK for cokmap.\n\n" +
         companion::optionHelp(optionDefinitions) +
         "\nExit status: 0 done; 1 deck written, but the analysis of independently fitted\n"
         "models has findings; 2 bad usage or input (nothing written).\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  companion::ParsedArguments parsed;
  try {
    parsed = companion::parseArguments(optionDefinitions, arguments);
  } catch (const companion::UsageError& e) {
    throw DeckError(std::string(e.what()) + " (see --help)");
  }
  CommandLine line;
  line.help = parsed.has("help");
  line.version = parsed.has("version");
  if (line.help || line.version) return line;
  DeckOptions& o = line.options;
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
  if (auto v = parsed.last("cutoff")) o.cutoff = oneNumber("--cutoff", *v);
  if (auto v = parsed.last("width")) o.width = oneNumber("--width", *v);
  if (auto v = parsed.last("range")) o.range = oneNumber("--range", *v);
  if (auto v = parsed.last("influence")) o.influence = oneNumber("--influence", *v);
  if (auto text = parsed.last("cell")) {
    const auto v = numberList("--cell", *text);
    if (v.size() == 1)
      o.cell = std::array<double, 2>{v[0], v[0]};
    else if (v.size() == 2)
      o.cell = std::array<double, 2>{v[0], v[1]};
    else
      throw DeckError("--cell: expects SIZE or DX,DY, got \"" + *text + "\"");
  }
  if (auto text = parsed.last("extent")) {
    const auto v = numberList("--extent", *text);
    if (v.size() != 4)
      throw DeckError("--extent: expects XMIN,YMIN,XMAX,YMAX, got \"" + *text + "\"");
    o.extent = std::array<double, 4>{v[0], v[1], v[2], v[3]};
  }
  if (auto text = parsed.last("model")) {
    std::string item;
    std::istringstream stream(*text);
    while (std::getline(stream, item, ',')) {
      ModelKind kind;
      if (!parseModelKind(item, kind))
        throw DeckError("--model: \"" + item + "\" is not Sph, Gau or Lin");
      o.models.push_back(kind);
    }
    if (o.models.empty()) throw DeckError("--model: no model named");
  }
  if (auto text = parsed.last("range-fit")) {
    if (!parseRangeFit(*text, o.rangeFit))
      throw DeckError("--range-fit: \"" + *text + "\" is not first, joint or scaled");
  }
  if (auto text = parsed.last("directions"))
    o.directions = directionsFrom(numberList("--directions", *text), *text);
  if (auto text = parsed.last("anisotropy")) o.anisotropy = parseAnisotropy(*text);
  if (auto text = parsed.last("merge-duplicates")) {
    if (*text == "mean")
      o.duplicates = DuplicateRule::Mean;
    else if (*text == "first")
      o.duplicates = DuplicateRule::First;
    else
      throw DeckError("--merge-duplicates: \"" + *text + "\" is not mean or first");
  }
  if (parsed.operands.size() != 2)
    throw DeckError("expects SAMPLES and DECK, got " + std::to_string(parsed.operands.size()) +
                    " operand(s) (see --help)");
  o.source.path = parsed.operands[0];
  o.deckPath = parsed.operands[1];
  const auto vars = parsed.last("vars");
  if (!vars || vars->empty()) throw DeckError("--vars: name the variables (up to five fields)");
  o.source.variables = parseVariableList(*vars);
  return line;
}

int runCommand(const std::vector<std::string>& arguments, std::ostream& output,
               std::ostream& error) {
  CommandLine line;
  try {
    line = parseCommandLine(arguments);
  } catch (const DeckError& e) {
    error << "cokmap-deck: " << e.what() << "\n";
    return companion::exitUsage;
  }
  if (line.help) {
    output << usageText();
    return companion::exitSuccess;
  }
  if (line.version) {
    output << companion::versionLine("cokmap-deck") << "\n";
    return companion::exitSuccess;
  }
  return runDeckMaker(line.options, output, error);
}

}  // namespace cokmap::deckmaker
