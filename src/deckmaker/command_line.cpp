#include "deckmaker/command_line.h"

#include <ostream>
#include <sstream>

#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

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
  if (!text.empty() && text.back() == ',')
    throw DeckError(option + ": a number is missing at the end of \"" + text + "\"");
  return values;
}

double oneNumber(const std::string& option, const std::string& text) {
  const auto values = numberList(option, text);
  if (values.size() != 1) throw DeckError(option + ": expects one number, got \"" + text + "\"");
  return values.front();
}

}  // namespace

const char* const usageText =
    "Usage: cokmap-deck [options] SAMPLES DECK\n"
    "Reads samples from a vector source (CSV, GeoPackage, shapefile, ...), computes and fits\n"
    "their variograms and writes the input deck DECK for cokmap.\n"
    "\n"
    "  --vars A,log(B),...     the variables, in order (1 to 5 numeric fields)\n"
    "  --x NAME --y NAME       coordinate fields (default: the point geometry)\n"
    "  --layer NAME            the source's layer (default: the first)\n"
    "  --cell SIZE|DX,DY       grid cell size (default: about 100 cells on the longer side)\n"
    "  --extent XMIN,YMIN,XMAX,YMAX  grid extent (default: the samples' box, whole cells)\n"
    "  --cutoff D --width W    experimental variogram bins (default: diagonal/3, cutoff/15)\n"
    "  --model M[,M...]        Sph, Gau or Lin, for all or per variable (default Sph)\n"
    "  --independent           fit every variogram on its own, not as a coregionalization\n"
    "  --influence D           search distance of every variable (default: the range)\n"
    "  --merge-duplicates mean|first   resolve samples at one location\n"
    "  --plot FILE.png         picture of the variograms and their models\n"
    "  --variograms FILE.csv   the numbers: variogram,np,dist,gamma,fitted\n"
    "  --force                 replace existing output files\n"
    "  -q, --quiet             print nothing but errors\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 deck written but the model analysis has findings,\n"
    "2 bad input or usage (nothing written).\n";

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  DeckOptions& o = line.options;
  std::vector<std::string> positional;
  std::string vars;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    std::string argument = arguments[k];
    if (argument == "--") {
      positional.insert(positional.end(), arguments.begin() + static_cast<long>(k) + 1, arguments.end());
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    std::string value;
    bool hasValue = false;
    if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
      hasValue = true;
    }
    auto takeValue = [&]() -> std::string {
      if (hasValue) return value;
      if (k + 1 >= arguments.size()) throw DeckError(argument + ": needs a value");
      return arguments[++k];
    };
    auto noValue = [&]() {
      if (hasValue) throw DeckError(argument + ": takes no value");
    };
    if (argument == "--help" || argument == "-h") { noValue(); line.help = true; }
    else if (argument == "--version") { noValue(); line.version = true; }
    else if (argument == "--force") { noValue(); o.force = true; }
    else if (argument == "--quiet" || argument == "-q") { noValue(); o.quiet = true; }
    else if (argument == "--independent") { noValue(); o.independent = true; }
    else if (argument == "--vars") vars = takeValue();
    else if (argument == "--x") o.source.xField = takeValue();
    else if (argument == "--y") o.source.yField = takeValue();
    else if (argument == "--layer") o.source.layer = takeValue();
    else if (argument == "--plot") o.plotPath = takeValue();
    else if (argument == "--variograms") o.variogramsPath = takeValue();
    else if (argument == "--cutoff") o.cutoff = oneNumber(argument, takeValue());
    else if (argument == "--width") o.width = oneNumber(argument, takeValue());
    else if (argument == "--influence") o.influence = oneNumber(argument, takeValue());
    else if (argument == "--cell") {
      const std::string text = takeValue();
      const auto v = numberList(argument, text);
      if (v.size() == 1) o.cell = std::array<double, 2>{v[0], v[0]};
      else if (v.size() == 2) o.cell = std::array<double, 2>{v[0], v[1]};
      else throw DeckError("--cell: expects SIZE or DX,DY, got \"" + text + "\"");
    } else if (argument == "--extent") {
      const std::string text = takeValue();
      const auto v = numberList(argument, text);
      if (v.size() != 4) throw DeckError("--extent: expects XMIN,YMIN,XMAX,YMAX, got \"" + text + "\"");
      o.extent = std::array<double, 4>{v[0], v[1], v[2], v[3]};
    } else if (argument == "--model") {
      const std::string text = takeValue();
      std::string item;
      std::istringstream stream(text);
      while (std::getline(stream, item, ',')) {
        ModelKind kind;
        if (!parseModelKind(item, kind))
          throw DeckError("--model: \"" + item + "\" is not Sph, Gau or Lin");
        o.models.push_back(kind);
      }
      if (o.models.empty()) throw DeckError("--model: no model named");
    } else if (argument == "--merge-duplicates") {
      const std::string text = takeValue();
      if (text == "mean") o.duplicates = DuplicateRule::Mean;
      else if (text == "first") o.duplicates = DuplicateRule::First;
      else throw DeckError("--merge-duplicates: \"" + text + "\" is not mean or first");
    } else {
      throw DeckError(argument + ": unknown option (see --help)");
    }
  }
  if (line.help || line.version) return line;
  if (positional.size() != 2)
    throw DeckError("expects SAMPLES and DECK, got " + std::to_string(positional.size()) +
                    " argument(s) (see --help)");
  o.source.path = positional[0];
  o.deckPath = positional[1];
  if (vars.empty()) throw DeckError("--vars: name the variables (up to five fields)");
  o.source.variables = parseVariableList(vars);
  return line;
}

int runCommand(const std::vector<std::string>& arguments, std::ostream& output,
               std::ostream& error) {
  CommandLine line;
  try {
    line = parseCommandLine(arguments);
  } catch (const DeckError& e) {
    error << "cokmap-deck: " << e.what() << "\n";
    return 2;
  }
  if (line.help) {
    output << usageText;
    return 0;
  }
  if (line.version) {
    output << "cokmap-deck 1.0\n";
    return 0;
  }
  return runDeckMaker(line.options, output, error);
}

}  // namespace cokmap::deckmaker
