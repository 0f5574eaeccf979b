/*
 * Checks that a drift survives being written into a deck's comments and read back by
 * driftOfDeckText, together with the covariate values recorded per point. The control comment
 * carries the drift options and the point comments carry the values, both possibly behind other
 * text. The decks are built in memory by deckWith and passed on as text with a name, which appears
 * in error messages and gives the directory that raster paths are relative to. The last test
 * changes the process's current directory and puts it back at its end.
 */
#include "variants/deck_drift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/deck_writer.h"
#include "support/process.h"

namespace cokmap::variants {
namespace {

// A deck of two variables and three points, written by the deck writer
// with the drift's comments, as cokmap-deck writes them.
std::string deckWith(const std::string& control, const std::vector<std::string>& points) {
  InputDeck deck;
  deck.options = {0, 2, 1, 1};
  deck.grid = {2, 2, 100, 100, 10, 10};
  for (int k = 0; k < 2; ++k) deck.variograms[k] = {1, 0.1f, 1, 50, 0, 1, 50};
  deck.pairCount = 1;
  deck.crossVariograms[0] = {1, 0.2f, 2, 50, 0, 1, 50};
  // The deck has three points whatever the number of comments; tests pass three, two, one or none.
  deck.points = {{10, 20, {1, 2}}, {30, 40, {3, 4}}, {50, 60, {5, 6}}};
  DeckComments comments;
  comments.control = control;
  comments.points = points;
  return writeDeckText(deck, {"a", "b"}, comments);
}

TEST(DeckDrift, ReadsBackWhatTheCommentsRecord) {
  // The space in the raster's name is deliberate: a path in the comment runs on to the next
  // --drift, not to the next blank.
  const DriftSpec spec =
      parseDrift(std::vector<std::string>{"1:dist,elev=my dem.tif", "2:x,y,dist"}, 2);
  const std::vector<std::string> names = {"dist"};
  std::vector<std::string> points;
  // One third has no short decimal form, so its exact return below shows that enough digits are
  // written. The NaN stands for a point without a value.
  const double dist[] = {0.00135803, 1.0 / 3, NAN};
  for (int p = 0; p < 3; ++p)
    points.push_back("row " + std::to_string(p + 1) + "; " +
                     covariateComment(names, std::vector<double>{dist[p]}));
  EXPECT_EQ(points[0], "row 1; dist=0.00135803");
  EXPECT_EQ(driftComment(spec),
            "variograms of the residuals of --drift 1:dist,elev=my dem.tif --drift 2:x,y,dist");
  const DeckDrift read =
      driftOfDeckText(deckWith("control: made by hand; " + driftComment(spec), points), "d.dat");
  EXPECT_EQ(read.spec, spec);
  EXPECT_EQ(read.variableCount, 2);
  EXPECT_EQ(read.pointCount, 3);
  // The table has a column per distinct covariate of the spec. The comments hold values of dist
  // alone, so the column of elev comes back as NaN throughout.
  ASSERT_EQ(read.covariates.values.size(), 2u);  // dist, then elev of the raster
  EXPECT_EQ(read.covariates.values[0][0], 0.00135803);
  EXPECT_EQ(read.covariates.values[0][1], 1.0 / 3);
  EXPECT_TRUE(std::isnan(read.covariates.values[0][2]));
  for (double v : read.covariates.values[1]) EXPECT_TRUE(std::isnan(v));
  // One option for every variable.
  const DriftSpec same = parseDrift(std::vector<std::string>{"x,y"}, 2);
  EXPECT_EQ(driftOfDeckText(deckWith(driftComment(same), {}), "d.dat").spec, same);
}

TEST(DeckDrift, ADeckWithoutCommentsHasNoDrift) {
  const DeckDrift read = driftOfDeckText(deckWith("control", {"row 1", "row 2"}), "d.dat");
  EXPECT_TRUE(read.spec.empty());
  EXPECT_TRUE(read.covariates.values.empty());
  EXPECT_EQ(driftComment(read.spec), "");
}

TEST(DeckDrift, RefusesWhatDoesNotReadBack) {
  // Catches invalid_argument alone; another exception type escapes and fails the test. Without a
  // throw the result is empty and matches no expected message.
  const auto errorOf = [](const std::string& control, const std::vector<std::string>& points) {
    try {
      driftOfDeckText(deckWith(control, points), "d.dat");
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(errorOf("--drift 3:x", {}),
            "d.dat: the drift its comments record: --drift '3:x': variable 3 is not in the deck "
            "(1 to 2)");
  // The line is that of the second point in the deck's text, so a change in what the writer puts
  // before the points changes this number.
  EXPECT_EQ(errorOf("--drift dist", {"row 1", "row 2; dist=far"}),
            "d.dat, line 7: covariate dist: 'far' is not a number");
  // A raster name containing " --drift " could not be told from the start of the next option when
  // read back, so it is refused on writing.
  EXPECT_THROW(driftComment(parseDrift(std::vector<std::string>{"e=a --drift b.tif"}, 1)),
               std::invalid_argument);
}

// A raster path from the current directory to the deck's record and back,
// in a scratch tree: data/dem.tif, out/, and linked -> out/deep, whose
// ".." is out.
TEST(DeckDrift, RasterPathsAreRecordedFromTheDecksDirectory) {
  namespace fs = std::filesystem;
  const cokmap::testing::ScratchDirectory dir;
  fs::create_directories(dir.path() / "data");
  fs::create_directories(dir.path() / "out" / "deep");
  fs::create_directory_symlink(dir.path() / "out" / "deep", dir.path() / "linked");
  // The file has to exist for fs::canonical and fs::equivalent; its content plays no part in the
  // comparisons here.
  cokmap::testing::writeFile(dir.path() / "data" / "dem.tif", "");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::string absolute = (dir.path() / "data" / "dem.tif").string();
  const std::string top = "/" + dir.path().relative_path().begin()->string();
  // The deck needs a top-level directory other than the scratch tree's: with the scratch under
  // /tmp this is /proc/deck.dat.
  const std::string elsewhere = top == "/proc" ? "/sys/deck.dat" : "/proc/deck.dat";
  struct Case {
    std::string given, deck, recorded, opened;
  };
  // The linked case shows why symlinks must be resolved when recording: from out/deep two steps up
  // reach the tree's top. Plain text handling would record ../data/dem.tif, which resolves to
  // out/data/dem.tif, a file that does not exist. The opened path keeps its ".." parts for the
  // same reason.
  const Case cases[] = {
      {"data/dem.tif", "deck.dat", "data/dem.tif", "data/dem.tif"},
      {"data/dem.tif", "out/deck.dat", "../data/dem.tif", "data/dem.tif"},
      {"./data/../data/dem.tif", "data/deck.dat", "dem.tif", "data/dem.tif"},
      {"data/dem.tif", "linked/deck.dat", "../../data/dem.tif", "linked/../../data/dem.tif"},
      {absolute, "out/deck.dat", absolute, absolute},
      // Nothing in common below the root: the absolute path.
      {"data/dem.tif", elsewhere, fs::canonical("data/dem.tif").string(),
       fs::canonical("data/dem.tif").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given + " for " + c.deck);
    EXPECT_EQ(rasterPathForDeck(c.given, c.deck), c.recorded);
    EXPECT_EQ(rasterPathFromDeck(c.recorded, c.deck), c.opened);
    // Compares the files themselves, so a recorded path that reads well but leads elsewhere fails.
    EXPECT_TRUE(fs::equivalent(c.opened, "data/dem.tif"));
    // The same through the deck's comment, read back from the deck.
    const DriftSpec spec = parseDrift(std::vector<std::string>{"dem=" + c.given}, 2);
    EXPECT_EQ(driftOfDeckText(deckWith(driftComment(spec, c.deck), {}), c.deck).spec,
              parseDrift(std::vector<std::string>{"dem=" + c.opened}, 2));
  }
  // The current directory belongs to the whole process, and dir is about to go out of scope, so
  // later tests need the old one back.
  fs::current_path(previous);
}

}  // namespace
}  // namespace cokmap::variants
