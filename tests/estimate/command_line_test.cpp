// The command line of cokmap-estimate: wrong options are refused with exit
// 2 before the deck is read; existing outputs are kept without
// --force; the policies give the same bytes on one thread and on many.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "estimate/estimate_support.h"
#include "mapping/map_support.h"
#include "support/process.h"

namespace cokmap::estimate {
namespace {

namespace fs = std::filesystem;
using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;
using testing::estimateCommand;
using testing::testDeck;

// Set up before the tests run and never changed by them; a test that needs a different deck edits
// a copy of its text in a scratch directory.
const std::string heterotopic = testDeck("guard/heterotopic.dat").string();

// Each case runs the command once with its options and the deck. The three things expected
// together are status 2, an empty standard output, and a message on the standard error that starts
// with the program's name.
TEST(EstimateCommandLine, WrongOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The numeric cases sit just outside their limits: 0 and 257 for a range of 1 to 256. 1e39 is
  // finite as a double but above the largest float, about 3.4e38, so it tests the upper end of a
  // distance that is otherwise positive.
  const Case cases[] = {
      {{"--per-variable", "0"}, "invalid value '0' for --per-variable (1 to 256)"},
      {{"--per-variable", "257"}, "invalid value '257' for --per-variable (1 to 256)"},
      {{"--per-variable", "ten"}, "--per-variable"},
      {{"--max-distance", "-1"}, "invalid value '-1' for --max-distance (a positive distance)"},
      {{"--max-distance", "1e39"}, "invalid value '1e39' for --max-distance (a positive distance)"},
      {{"--min-points", "0"}, "invalid value '0' for --min-points (1 to 256)"},
      {{"--x", "east"}, "--x and --y go together"},
      {{"--x", "east", "--y", "north"}, "--x and --y need --at"},
      {{"--at", "points.csv", "-f", "GTiff"}, "--format and --co are for the raster"},
      {{"--at", "points.csv", "--no-pictures"}, "--no-pictures is for the raster"},
      {{"--at", "points.csv", "-o", "points.txt"}, "written as .csv or .gpkg"},
      {{"--co", "TILED"}, "--co 'TILED': a creation option is NAME=VALUE"},
      {{"--crs", ""}, "--crs needs a CRS"},
      {{"-f", ""}, "--format needs a GDAL driver name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    std::vector<std::string> arguments = c.arguments;
    // The deck goes last, after the options, so a case lists only what it is about.
    arguments.push_back(heterotopic);
    const testing::Outcome outcome = estimateCommand(arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("cokmap-estimate: ")) << outcome.err;
    // A substring search, so a case may hold just the telling part of the message, as "ten" does
    // with the option's name alone.
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
}

// What the job cannot use is named with exit 2, before any work.
TEST(EstimateCommandLine, UnusableTargetsAreRefusedWithNothingWritten) {
  // One directory serves all the cases and is never cleared, so a file left by one case also fails
  // the emptiness check of the cases after it.
  ScratchDirectory directory;
  const std::string raster = (directory.path() / "out.tif").string();
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"-f", "NoSuchDriver", "-o", raster}, "--format NoSuchDriver: no GDAL raster driver"},
      {{"--crs", "EPSG:99999999", "-o", raster}, "--crs 'EPSG:99999999': not a CRS"},
      {{"-o", (directory.path() / "nosuch" / "out.tif").string()}, "no such directory"},
      // A creation option may not put a file anywhere else (mapping/creation_options.h).
      {{"-f", "MRF", "--co", "DATANAME=x.dat", "-o", (directory.path() / "out.mrf").string()},
       "--co DATANAME=x.dat: DATANAME names a file"},
      {{"--co", "COMPRESS=../x", "-o", raster}, "--co COMPRESS=../x: a creation option may not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--no-check", "-q", heterotopic});
    const testing::Outcome outcome = estimateCommand(arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_TRUE(fs::is_empty(directory.path()));
  }
}

// The three stages build on each other in one directory: a raster in the way, then only a picture
// in the way, then a forced run over that same picture.
TEST(EstimateCommandLine, ExistingOutputsNeedForce) {
  ScratchDirectory directory;
  const fs::path raster = directory.path() / "out.tif";
  // The text is a marker, not a raster: reading it back unchanged shows that the refused run did
  // not touch the file.
  writeFile(raster, "kept");
  const std::vector<std::string> arguments{"--no-check", "-q", "-o", raster.string(), heterotopic};
  const testing::Outcome refused = estimateCommand(arguments);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("out.tif' exists (use --force to overwrite it)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(readFile(raster), "kept");
  EXPECT_FALSE(fs::exists(directory.path() / "estimate_1.png"));
  // A picture in the way stops the job as well, before the work.
  fs::remove(raster);
  // With the raster removed, this picture is the only obstacle left. It also stays for the forced
  // run, which has to replace it.
  writeFile(directory.path() / "total_variance.png", "kept");
  EXPECT_EQ(estimateCommand(arguments).status, 2);
  EXPECT_FALSE(fs::exists(raster));

  std::vector<std::string> forced = arguments;
  forced.insert(forced.begin(), "--force");
  const testing::Outcome done = estimateCommand(forced);
  ASSERT_EQ(done.status, 0) << done.err;
  // 6 x 6 nodes make 36, so every node is estimated.
  EXPECT_TRUE(done.out.starts_with("out.tif: GTiff, 5 bands of 6 x 6 nodes; 36 estimated"))
      << done.out;
  EXPECT_NE(readFile(directory.path() / "total_variance.png"), "kept");
  EXPECT_EQ(mapping::testing::readRaster(raster).values.size(), 5u);
  // Only the outputs: no result file, no temporary left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory.path()))
    names.push_back(entry.path().filename().string());
  // The order of directory iteration is unspecified, so the names are sorted before they are
  // compared with the sorted list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"estimate_1.png", "estimate_2.png", "out.tif",
                                      "total_variance.png", "variance_1.png", "variance_2.png"}));
}

// Every policy gives the same raster on one thread and on many, and the
// per-variable rule estimates the nodes the deck's rule leaves without a
// sample of the sparse variable.
TEST(EstimateCommandLine, PoliciesGiveTheSameBytesOnAnyNumberOfThreads) {
  // The order matters: the counts checked at the end are picked by position, 0 for the deck's own
  // rule and 1 for --per-variable 4.
  const std::vector<std::vector<std::string>> policies{
      {},
      {"--per-variable", "4"},
      {"--max-distance", "300"},
      {"--min-points", "2"},
      {"--per-variable", "3", "--max-distance", "400", "--min-points", "2"}};
  std::vector<size_t> nodata;
  for (const auto& policy : policies) {
    SCOPED_TRACE(policy.empty() ? "deck" : policy.front());
    // A new directory for each policy lets the raster names repeat without --force.
    ScratchDirectory directory;
    std::vector<std::string> bytes;
    for (const int32_t threads : {1, 4}) {
      const fs::path raster = directory.path() / ("t" + std::to_string(threads) + ".tif");
      std::vector<std::string> arguments = policy;
      arguments.insert(arguments.end(),
                       {"--no-check", "-q", "--no-pictures", "-o", raster.string(), heterotopic});
      const testing::Outcome outcome = estimateCommand(arguments, threads);
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      // The summary names the neighbourhood when it is not the deck's.
      std::string spelled;
      // Joins the words with single spaces, so the last policy becomes "--per-variable 3
      // --max-distance 400 --min-points 2".
      for (const std::string& word : policy) spelled += (spelled.empty() ? "" : " ") + word;
      const std::string clause = policy.empty() ? "" : "; neighbourhood " + spelled;
      // With an empty policy the clause is empty and the ending check below sees only the newline,
      // so this line is what proves that the summary names no neighbourhood.
      EXPECT_EQ(outcome.out.find("; neighbourhood") != std::string::npos, !policy.empty());
      EXPECT_TRUE(outcome.out.ends_with(clause + "\n")) << outcome.out;
      const mapping::testing::Raster read = mapping::testing::readRaster(raster);
      // The decoded band values are joined in band order and compared as raw bytes, not as floats:
      // equal NaNs would match, and a last-bit difference would not.
      std::string all;
      for (const auto& band : read.values)
        all.append(reinterpret_cast<const char*>(band.data()), band.size() * sizeof(float));
      bytes.push_back(all);
      // One count per policy is enough, since the run on four threads must give the same values.
      if (threads == 1) {
        size_t count = 0;
        // Index 1 is the second band; a node counts when it equals that band's own nodata value.
        for (const float value : read.values[1]) count += value == read.nodata[1];
        nodata.push_back(count);
      }
    }
    EXPECT_EQ(bytes[0], bytes[1]);
  }
  EXPECT_EQ(nodata[0], 15u);  // the deck's rule: variable 2 crowded out
  EXPECT_EQ(nodata[1], 0u);   // four points of each variable
}

// The CRS the deck's comment names is the raster's and the points' table's
// when --crs gives none, said on the standard error; --crs wins over it.
TEST(EstimateCommandLine, TheDecksCrsUnlessCrsIsGiven) {
  ScratchDirectory directory;
  std::string deck = readFile(heterotopic);
  const size_t second = deck.find('\n') + 1;
  // The search starts at the beginning of the second line, so the text goes in just before that
  // line's newline. In "ab\ncd\n" the second line starts at 3 and the text is inserted at 5, after
  // "cd".
  deck.insert(deck.find('\n', second), "   grid; coordinate reference system EPSG:2056");
  const fs::path named = directory.path() / "named.dat";
  writeFile(named, deck);
  writeFile(directory.path() / "points.csv", "x,y\n150,450\n");
  const fs::path raster = directory.path() / "out.tif";
  const testing::Outcome recorded =
      estimateCommand({"--no-check", "-q", "--no-pictures", "-o", raster.string(), named.string()});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // The note about the CRS is expected even though the run is given -q.
  EXPECT_NE(recorded.err.find("cokmap-estimate: the CRS EPSG:2056 from the comments of"),
            std::string::npos)
      << recorded.err;
  EXPECT_TRUE(mapping::testing::sameCrs(mapping::testing::readRaster(raster), "EPSG:2056"));
  // --force is needed because the first run has already written this raster; the deck still names
  // EPSG:2056, so the result shows which of the two wins.
  const testing::Outcome given =
      estimateCommand({"--no-check", "-q", "--no-pictures", "--force", "--crs", "EPSG:21781", "-o",
                       raster.string(), named.string()});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_TRUE(mapping::testing::sameCrs(mapping::testing::readRaster(raster), "EPSG:21781"));
  const fs::path table = directory.path() / "out.gpkg";
  ASSERT_EQ(estimateCommand({"--no-check", "-q", "--at", (directory.path() / "points.csv").string(),
                             "-o", table.string(), named.string()})
                .status,
            0);
  // A GeoPackage is an SQLite file, which stores text uncompressed, so the code can be found in
  // the raw bytes without opening the table.
  EXPECT_NE(readFile(table).find("2056"), std::string::npos);
}

}  // namespace
}  // namespace cokmap::estimate
