#include "mapping/map_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>

#include "check/guard.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "companion/number_format.h"
#include "companion/output_file.h"
#include "companion/pending_outputs.h"
#include "companion/progress.h"
#include "core/run_error.h"
#include "draw/draw.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "mapping/band_store.h"
#include "mapping/crs_checks.h"
#include "mapping/data_mask.h"
#include "mapping/deck_grid.h"
#include "mapping/map_pictures.h"
#include "mapping/raster_output.h"
#include "mapping/result_files.h"
#include "mapping/rounded_variances.h"
#include "mapping/undefined_nodes.h"
#include "model/derived_model.h"

namespace cokmap::mapping {
namespace {

namespace fs = std::filesystem;
using companion::OptionDefinition;
using companion::UsageError;

constexpr std::string_view command = "cokmap-map";

const OptionDefinition optionDefinitions[] = {
    {"output", 'o', true, "DIR", "write the outputs into DIR (default: RESULTS_DIR)"},
    {"format", 'f', true, "NAME", "GDAL raster driver of the raster (default: GTiff)"},
    {"crs", '\0', true, "TEXT", "CRS of the coordinates: EPSG:28992, WKT or PROJ string"},
    {"co", '\0', true, "NAME=VALUE", "creation option for the driver (repeatable)"},
    {"report", '\0', true, "FILE", "read the saved console report FILE, not CONTOR.DAT"},
    {"names", '\0', true, "A,B,...", "the variables' names (default: the deck's, else numbers)"},
    {"mask-distance", '\0', true, "D", "nodata where every data point is farther than D"},
    {"no-pictures", '\0', false, {}, "write no PNG map pictures"},
    {"no-check", '\0', false, {}, "map without running the check's analysis of the deck first"},
    {"force", '\0', false, {}, "overwrite existing output files"},
    {"quiet", 'q', false, {}, "no progress line"},
    {"help", 'h', false, {}, "show this help and exit"},
    {"version", 'V', false, {}, "show the version and exit"},
};

void progressRows(void* data, int64_t done, int64_t total) {
  static_cast<companion::ProgressLine*>(data)->update(done, total);
}

// The variables' names, when any has one: " (log(zinc), variable 2)".
std::string namesNote(const DeckGrid& deck) {
  if (std::all_of(deck.names.begin(), deck.names.end(),
                  [](const std::string& name) { return name.empty(); }))
    return {};
  std::string note = " (";
  for (int32_t k = 1; k <= deck.variableCount; ++k)
    note += (k > 1 ? ", " : "") + variableLabel(deck.names, k);
  return note + ")";
}

std::string summaryLine(const MapSummary& summary, const std::vector<fs::path>& rasters,
                        const RasterTarget& target, const DeckGrid& deck) {
  const std::string unsampled = unsampledClauses(summary.unsampledNodes, deck.names);
  std::string names;
  if (rasters.size() == 1) {
    names = rasters.front().filename().string();
  } else if (!rasters.empty()) {
    names = rasters.front().filename().string() + " ... " + rasters.back().filename().string() +
            " (" + std::to_string(rasters.size()) + " files)";
  }
  return names + ": " + target.driverName + ", " + std::to_string(summary.bandCount) + " band" +
         (summary.bandCount == 1 ? "" : "s") + " of " + std::to_string(deck.rowCount) + " x " +
         std::to_string(deck.columnCount) + " nodes" + namesNote(deck) + "; " +
         std::to_string(summary.recordedNodes) + " estimated, " +
         std::to_string(summary.skippedNodes) + " skipped by the run (nodata), " +
         std::to_string(summary.asteriskFields) + " field" +
         (summary.asteriskFields == 1 ? "" : "s") + " of asterisks (nodata)" +
         (summary.maskDistance ? "; " + std::to_string(summary.maskedNodes) + " estimated node" +
                                     (summary.maskedNodes == 1 ? "" : "s") + " farther than " +
                                     companion::formatReal(*summary.maskDistance, 6) +
                                     " from every data point (nodata)"
                               : std::string()) +
         (unsampled.empty() ? std::string() : "; " + unsampled);
}

// The memory this machine has free for the job, from the kernel's estimate
// of what can be had without swapping; the physical memory when that is not
// known.
double availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kilobytes = 0;
  while (meminfo >> key >> kilobytes) {
    if (key == "MemAvailable:") return kilobytes * 1024;
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
}

// What the job holds: a bit a node (which nodes the run estimates) and a
// bit a node and variable (which variables it has no sample of near it),
// the blocks of rows and GDAL's cache (the budget, twice), and a value and
// a nodata kind per device pixel of each band's picture. On disk: the raster, and as much
// again for the bands while they wait for the driver (band_store.h). A
// grid that fits neither is refused with both figures before a byte is
// written.
void requireRoom(const GridExtent& extent, int32_t bands, int64_t budget, const fs::path& output) {
  requireBandRoom(extent.rowCount, extent.columnCount, static_cast<size_t>(bands), output);
  const double nodes = double(extent.nodeCount());
  const double memory = nodes * (1.0 + extent.variableCount) / 8 + 2.0 * double(budget) +
                        double(bands) * draw::pictureWidth * draw::pictureHeight * 5.0;
  const double free = availableMemory();
  if (memory > free) {
    throw InputError("a grid of " + std::to_string(extent.rowCount) + " x " +
                     std::to_string(extent.columnCount) + " nodes and " + std::to_string(bands) +
                     " bands needs " + companion::formatByteSize(memory) +
                     " of memory, and this machine has " + companion::formatByteSize(free) +
                     " free");
  }
}

// The rows read, their masked nodes (1 in `masked`, one entry per node)
// made nodata in every band, on to `next`; the estimated nodes masked are
// counted.
class MaskedRows : public BandRowSink {
 public:
  MaskedRows(const DeckGrid& deck, const std::vector<uint8_t>& masked, BandRowSink& next)
      : deck_(deck), masked_(masked), next_(next) {}
  void takeRow(int32_t row, std::span<const float> values) override {
    row_.assign(values.begin(), values.end());
    const auto columns = static_cast<size_t>(deck_.columnCount);
    const size_t first = static_cast<size_t>(row - 1) * columns;
    for (size_t column = 0; column < columns; ++column) {
      if (masked_[first + column] == 0) continue;
      if (deck_.estimated[first + column]) ++maskedNodes_;
      for (size_t at = column; at < row_.size(); at += columns)
        row_[at] = std::numeric_limits<float>::quiet_NaN();
    }
    next_.takeRow(row, row_);
  }
  int64_t maskedNodes() const { return maskedNodes_; }

 private:
  const DeckGrid& deck_;
  const std::vector<uint8_t>& masked_;
  BandRowSink& next_;
  std::vector<float> row_;
  int64_t maskedNodes_ = 0;
};

// The rows read go to the raster's blocks and to the pictures.
class BothSinks : public BandRowSink {
 public:
  BothSinks(BandRowSink& first, BandRowSink* second) : first_(first), second_(second) {}
  void takeRow(int32_t row, std::span<const float> values) override {
    first_.takeRow(row, values);
    if (second_ != nullptr) second_->takeRow(row, values);
  }

 private:
  BandRowSink& first_;
  BandRowSink* second_;
};

// A deck the program cannot read, in the program's own words; with this
// command's line ends.
[[noreturn]] void throwUnreadableDeck(const RunError& error) {
  std::string report = runErrorReport(error);
  std::erase(report, '\r');
  throw InputError("cannot read the deck:" + report);
}

// The folder the outputs go to: --output, else the results' folder.
fs::path outputDirectory(const MapOptions& options) {
  const fs::path output = options.outputDirectory.value_or(options.resultsDirectory);
  std::error_code error;
  if (!fs::is_directory(output, error)) {
    throw InputError((options.outputDirectory ? "--output " : "RESULTS_DIR ") + output.string() +
                     ": no such directory");
  }
  return output;
}

// The check's analysis of the deck, unless --no-check, which is noted.
void checkDeck(const MapOptions& options, std::ostream& notes) {
  if (options.check) {
    check::requireSoundDeck(options.deck, "nothing written (--no-check maps it anyway)");
  } else {
    notes << command << ": --no-check: " << options.deck
          << " is mapped without the check's analysis\n";
  }
}

// What `read` returns, a deck the program cannot read reported as such.
template <typename Read>
auto unlessUnreadable(Read&& read) {
  try {
    return read();
  } catch (const RunError& error) {
    throwUnreadableDeck(error);
  }
}

// Everything the deck alone rules out: a run without the records to map,
// a grid without nodes or with increments that make no raster, names for
// another count of variables, missing result files, too little room.
void requireMappable(const MapOptions& options, const GridExtent& extent, const fs::path& output) {
  if (!options.report) requireResultRecords(options.deck, extent.resultFiles);
  if (extent.nodeCount() == 0) {
    throw InputError(options.deck + ": the grid has no nodes (" + std::to_string(extent.rowCount) +
                     " rows, " + std::to_string(extent.columnCount) +
                     " columns): there is nothing to map");
  }
  if (!(extent.incrementX > 0) || !(extent.incrementY > 0)) {
    throw InputError(options.deck +
                     ": the increments on X and Y must be positive to make a raster");
  }
  if (const std::string problem = namesCountProblem(options.names, extent.variableCount);
      !options.names.empty() && !problem.empty())
    throw InputError(problem);
  if (!options.report) {
    for (const char* name : {"CONTOR.DAT", "VARI.DAT"}) {
      const fs::path file = options.resultsDirectory / name;
      std::error_code error;
      if (!fs::is_regular_file(file, error)) {
        throw InputError("cannot open " + file.string() +
                         ": no such file, or no permission (the results of the run of " +
                         options.deck + ")");
      }
    }
  }
  requireRoom(extent, options.report ? extent.variableCount + 1 : 2 * extent.variableCount + 1,
              options.blockBudget, output);
}

// The grid with each node's neighbours, searched with a progress line;
// --names, when given, name its variables.
DeckGrid searchedGrid(const MapOptions& options, const InputDeck& input,
                      const DerivedModel& model) {
  companion::ProgressLine searching = companion::ProgressLine::forStandardError(options.quiet);
  DeckGrid deck = unlessUnreadable([&] {
    return loadDeckGrid(input, model, options.deck, searching.enabled() ? progressRows : nullptr,
                        &searching, options.threads);
  });
  searching.finish();
  if (!options.names.empty()) deck.names = options.names;
  return deck;
}

// The raster files among the outputs: those after the pictures, without
// their sidecars.
std::vector<fs::path> rasterFiles(const std::vector<fs::path>& files, size_t pictureCount,
                                  const RasterTarget& target) {
  std::vector<fs::path> rasters;
  const std::string wanted = target.extension.empty() ? "" : "." + target.extension;
  for (size_t index = pictureCount; index < files.size(); ++index)
    if (files[index].extension().string() == wanted) rasters.push_back(files[index]);
  return rasters;
}

}  // namespace

MapOptions parseMap(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(optionDefinitions, arguments);
  MapOptions options;
  options.request = companion::requestOf(parsed);
  if (options.request != companion::CommandRequest::Run) return options;
  constexpr std::string_view operands[] = {"DECK"};
  companion::checkOperands(parsed, operands, 1);
  options.deck = parsed.operands[0];
  if (parsed.operands.size() == 2) options.resultsDirectory = parsed.operands[1];
  if (auto value = parsed.last("output")) options.outputDirectory = *value;
  if (auto value = parsed.last("format")) options.format = *value;
  if (auto value = parsed.last("crs")) options.crs = *value;
  if (auto value = parsed.last("report")) options.report = *value;
  if (auto value = parsed.last("names")) {
    try {
      options.names = parseNamesOption(*value);
    } catch (const std::invalid_argument& error) {
      throw UsageError(error.what());
    }
  }
  if (auto value = parsed.last("mask-distance")) {
    options.maskDistance = companion::parseRealOption("mask-distance", *value);
    if (!(*options.maskDistance > 0) || !std::isfinite(*options.maskDistance))
      throw UsageError("--mask-distance " + *value + ": a distance is a positive number");
  }
  for (const std::string& item : parsed.all("co")) {
    if (item.find('=') == std::string::npos || item.front() == '=') {
      throw UsageError("--co '" + item + "': a creation option is NAME=VALUE");
    }
    options.creationOptions.push_back(item);
  }
  options.pictures = !parsed.has("no-pictures");
  options.check = !parsed.has("no-check");
  options.force = parsed.has("force");
  options.quiet = parsed.has("quiet");
  if (options.format.empty()) throw UsageError("--format needs a GDAL driver name");
  if (options.crs && options.crs->empty()) throw UsageError("--crs needs a CRS");
  return options;
}

std::string mapHelp() {
  return std::string(
             "Usage: cokmap-map [OPTION]... DECK [RESULTS_DIR]\n"
             "Turn the results of a completed cokmap run of DECK (CONTOR.DAT and VARI.DAT\n"
             "in RESULTS_DIR, default the current directory) into a georeferenced raster\n"
             "(cokmap.tif: estimates, variances and the total variance, one band each)\n"
             "and one map picture per band (estimate_1.png ... total_variance.png).\n"
             "\n") +
         companion::optionHelp(optionDefinitions) +
         "\n"
         "Pixel centres are the grid nodes, row 1 north. Nodes the run skipped and\n"
         "fields printed as asterisks are nodata. Outputs are written whole or not at all.\n"
         "The check's analysis of DECK runs first: with an error it prints the findings\n"
         "and writes nothing.\n"
         "\n"
         "Exit status: 0 done, 1 the check found errors in DECK or the writing failed,\n"
         "2 a usage or input error.\n";
}

MapSummary runMap(const MapOptions& options, std::ostream& notes) {
  // --crs, else the one the deck records.
  const std::optional<std::string> crs = crsToWrite(options.crs, options.deck, notes);
  const RasterTarget target = resolveRasterTarget(options.format, crs, options.creationOptions);
  const fs::path output = outputDirectory(options);
  checkDeck(options, notes);

  // What the job needs, before any of it is done: a deck the program reads
  // (at once: no neighbour search yet) whose run wrote what is to be read
  // and whose grid makes a raster, the run's result files, and the room for
  // the grid. The search of a large grid takes seconds, so nothing the deck
  // alone rules out waits for it.
  const InputDeck input = unlessUnreadable([&] { return readDeckFile(options.deck); });
  const DerivedModel model = unlessUnreadable([&] { return DerivedModel(input); });
  const GridExtent extent = gridExtent(input, model);
  requireMappable(options, extent, output);
  DeckGrid deck = searchedGrid(options, input, model);
  if (crs)
    for (const std::string& warning : crsWarnings(*crs, dataExtent(deck)))
      notes << command << ": warning: " << warning << "\n";

  // One pass over the results: each row to the raster's blocks and to the
  // pictures' samples; the pictures are drawn and the raster written after.
  const std::vector<std::string> descriptions = resultBandDescriptions(deck, !options.report);
  BandSpill blocks(
      output, deck, descriptions.size(),
      rowsInBudget(options.blockBudget, descriptions.size(), deck.columnCount, deck.rowCount));
  const std::vector<uint8_t> masked =
      options.maskDistance ? nodesFartherThan(deck, *options.maskDistance) : std::vector<uint8_t>();
  std::optional<PictureSamples> samples;
  if (options.pictures)
    samples.emplace(deck, descriptions, options.maskDistance ? &masked : nullptr,
                    options.maskDistance.value_or(0));
  BothSinks both(blocks, samples ? &*samples : nullptr);
  MaskedRows maskedRows(deck, masked, both);
  BandRowSink& kept = options.maskDistance ? static_cast<BandRowSink&>(maskedRows) : both;
  // Nodes where a variable has no sample among the neighbours are nodata
  // in its bands before the mask, the blocks or the pictures see them.
  // A variance below zero only by rounding is 0 in every band.
  RoundedVariances rounded(input, deck.columnCount, !options.report, kept);
  UnsampledBlanking sink(deck, descriptions.size(), rounded);
  const ResultCounts counts = options.report
                                  ? streamConsoleReport(deck, *options.report, sink)
                                  : streamResultFiles(deck, options.resultsDirectory / "CONTOR.DAT",
                                                      options.resultsDirectory / "VARI.DAT", sink);
  blocks.finish();

  companion::PendingOutputs outputs(options.force);
  if (samples) drawPictures(*samples, output, outputs);
  const size_t pictureCount = outputs.targets().size();
  writeRaster(deck, blocks, descriptions, options.blockBudget, target, output, outputs, notes,
              !options.quiet);
  outputs.commitAll();

  MapSummary summary;
  summary.files = outputs.targets();
  summary.nodes = deck.nodeCount();
  summary.recordedNodes = counts.recordedNodes;
  summary.skippedNodes = counts.skippedNodes;
  summary.asteriskFields = counts.asteriskFields;
  summary.unsampledNodes = sink.counts();
  summary.maskedNodes = maskedRows.maskedNodes();
  summary.maskDistance = options.maskDistance;
  summary.bandCount = descriptions.size();
  summary.line =
      summaryLine(summary, rasterFiles(summary.files, pictureCount, target), target, deck);
  return summary;
}

int mapMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
            std::ostream& err) {
  return companion::runInFrame(
      command, arguments, parseMap, mapHelp,
      [&](MapOptions options) {
        options.threads = threads;
        out << runMap(options, err).line << "\n";
        return companion::exitSuccess;
      },
      out, err);
}

}  // namespace cokmap::mapping
