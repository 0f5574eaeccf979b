// The raster of cokmap-estimate against the program's run of the same deck
// and cokmap-map's raster of it, on every deck of the test data and the
// examples: the same size, georeferencing, bands, names and nodata, and
// values that the program's own field editing prints as the run's fields,
// exactly; where the program stops with a fault, the same fault and nothing
// written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/estimate_command.h"
#include "estimate/estimate_support.h"
#include "mapping/deck_grid.h"
#include "mapping/map_support.h"
#include "support/process.h"
#include "textio/fixed_field.h"

namespace cokmap::estimate {
namespace {

namespace fs = std::filesystem;
using cokmap::testing::ProcessResult;
using cokmap::testing::runProcess;
using cokmap::testing::ScratchDirectory;
using mapping::testing::Raster;
using mapping::testing::readRaster;

// Every deck of the test data and the examples.
std::vector<fs::path> everyDeck() {
  std::vector<fs::path> decks;
  const fs::path data = COKMAP_TEST_DATA;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".dat" || path.parent_path().filename() == "expected") continue;
    decks.push_back(path);
  }
  for (const char* name : {"meuse.dat", "jura.dat"})
    decks.push_back(fs::path(COKMAP_EXAMPLES) / name);
  std::sort(decks.begin(), decks.end());
  return decks;
}

// The fields the run printed for node (row, column), band by band (the
// map's band order), from its result files or, without them, from its
// console rows.
class PrintedFields {
 public:
  PrintedFields(const fs::path& run, const mapping::GridExtent& extent, const std::string& console)
      : nv_(extent.variableCount), resultFiles_(extent.resultFiles) {
    if (resultFiles_) {
      const std::vector<std::string> contor = mapping::testing::lines(run / "CONTOR.DAT");
      const std::vector<std::string> vari = mapping::testing::lines(run / "VARI.DAT");
      for (size_t r = 0; r < contor.size(); ++r) {
        const std::string& record = contor[r];
        Node node{std::stoi(record.substr(0, 5)), std::stoi(record.substr(5, 5)), {}};
        for (int32_t k = 0; k <= nv_; ++k) node.fields.push_back(record.substr(10 + 10 * k, 10));
        // The variances after the estimates, before the total.
        for (int32_t k = 0; k < nv_; ++k) {
          const std::string& line = vari[r * nv_ + k];
          node.fields.insert(node.fields.end() - 1, line.substr(line.size() - 10));
        }
        nodes_.push_back(node);
      }
      return;
    }
    // The console: one row per node after the results heading's blank line,
    // up to the stop message.
    std::istringstream in(console);
    std::string line;
    bool heading = false, rows = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!heading) {
        heading = line.starts_with(" ROW COL");
        continue;
      }
      if (!rows) {
        rows = line.empty();
        continue;
      }
      if (!line.starts_with(" ")) break;
      // ROW and COL in 4 columns each, NORTH and WEST, then the values.
      Node node{std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), {}};
      for (int32_t k = 0; k <= nv_; ++k) node.fields.push_back(line.substr(26 + 9 * k, 9));
      nodes_.push_back(node);
    }
  }

  struct Node {
    int32_t row;
    int32_t column;
    std::vector<std::string> fields;
  };
  const std::vector<Node>& nodes() const { return nodes_; }
  int32_t width() const { return resultFiles_ ? 10 : 9; }

 private:
  int32_t nv_;
  bool resultFiles_;
  std::vector<Node> nodes_;
};

class EveryDeck : public ::testing::TestWithParam<fs::path> {};

TEST_P(EveryDeck, EstimatesAsTheRunPrintsThemAndAsTheMapMapsThem) {
  const fs::path deck = GetParam();
  ScratchDirectory run;
  fs::copy_file(deck, run.path() / "deck.dat");
  const ProcessResult program =
      runProcess(COKMAP_BINARY, run.path(), {{"deck.dat"}, std::nullopt, {}});
  const mapping::GridExtent extent = mapping::readGridExtent((run.path() / "deck.dat").string());
  ScratchDirectory out;
  EstimateOptions options;
  options.deck = (run.path() / "deck.dat").string();
  options.output = out.path() / "estimate.tif";
  options.check = false;
  options.pictures = false;
  options.quiet = true;
  options.blockBudget = 200;  // a small grid crosses many blocks
  options.threads = 4;        // the examples' grids are walked in many chunks
  const testing::Outcome estimated = testing::estimateWith(options);

  if (program.status != 0 || extent.nodeCount() == 0) {
    // The program stopped (a fault, or a deck it cannot read), or has
    // nothing to map: nothing is written, and a fault is the program's.
    EXPECT_NE(estimated.status, 0) << estimated.out;
    EXPECT_TRUE(fs::is_empty(out.path()));
    // A grid that makes no raster is refused before it is estimated.
    const bool noRaster = estimated.err.find("to make a raster") != std::string::npos;
    if (program.error.find("floating-point error") != std::string::npos && !noRaster) {
      std::string report = program.error;
      std::erase(report, '\r');
      EXPECT_NE(estimated.err.find(report.substr(report.find("run-time error"))), std::string::npos)
          << estimated.err << "\nthe program:\n"
          << program.error;
    }
    return;
  }
  ASSERT_EQ(estimated.status, 0) << estimated.err;

  // cokmap-map of the run: from its result files, or its console report.
  cokmap::testing::writeFile(run.path() / "report.txt", program.output);
  std::vector<std::string> arguments{"--no-check",
                                     "--no-pictures",
                                     "-q",
                                     "-o",
                                     out.path().string(),
                                     (run.path() / "deck.dat").string(),
                                     run.path().string()};
  if (!extent.resultFiles)
    arguments.insert(arguments.begin(), "--report=" + (run.path() / "report.txt").string());
  const mapping::testing::CommandResult mapped = mapping::testing::runMap(arguments);
  ASSERT_EQ(mapped.status, 0) << mapped.err;

  const Raster map = readRaster(out.path() / "cokmap.tif");
  const Raster ours = readRaster(out.path() / "estimate.tif");
  EXPECT_EQ(ours.columns, map.columns);
  EXPECT_EQ(ours.rows, map.rows);
  EXPECT_EQ(ours.geotransform, map.geotransform);
  EXPECT_EQ(ours.descriptions, map.descriptions);
  EXPECT_EQ(ours.nodata, map.nodata);
  EXPECT_EQ(ours.hasNodata, map.hasNodata);
  ASSERT_EQ(ours.values.size(), map.values.size());
  const size_t bands = map.values.size();
  for (size_t band = 0; band < bands; ++band) {
    size_t differing = 0;
    for (size_t cell = 0; cell < map.values[band].size(); ++cell)
      differing += (map.values[band][cell] == map.nodata[band]) !=
                   (ours.values[band][cell] == ours.nodata[band]);
    EXPECT_EQ(differing, 0u) << "nodata differs in band " << map.descriptions[band];
  }

  // Every printed field that is a value is our value, printed.
  const PrintedFields printed(run.path(), extent, program.output);
  size_t compared = 0;
  for (const PrintedFields::Node& node : printed.nodes()) {
    const auto cell = static_cast<size_t>((node.row - 1) * map.columns + (node.column - 1));
    ASSERT_EQ(node.fields.size(), bands);
    for (size_t band = 0; band < bands; ++band) {
      const float value = ours.values[band][cell];
      if (value == ours.nodata[band]) continue;
      ++compared;
      // A variance below zero only by rounding is 0 in the raster, as the
      // map writes it; the program may have printed it a few thousandths
      // under 0 where the sill is large.
      if (value == 0.0f && std::strtod(node.fields[band].c_str(), nullptr) <= 0.0 &&
          std::strtod(node.fields[band].c_str(), nullptr) > -0.01)
        continue;
      EXPECT_EQ(fixedField(value, printed.width(), 3), node.fields[band])
          << "node " << node.row << ", " << node.column << ", band " << map.descriptions[band];
    }
  }
  EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Decks, EveryDeck, ::testing::ValuesIn(everyDeck()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.parent_path().filename().string() + "_" +
                                              info.param.stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace cokmap::estimate
